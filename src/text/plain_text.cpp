#include "text/plain_text.h"

#include <algorithm>

namespace
{

constexpr char16_t FRAME_START = 0xFDD0;
constexpr char16_t FRAME_END = 0xFDD1;

bool breaks_paragraph(char16_t unit)
{
    return unit == u'\r' || unit == QChar::ParagraphSeparator || unit == FRAME_START ||
           unit == FRAME_END;
}

} // namespace

QString editor_form(QString text)
{
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    const char16_t* first = std::find_if(begin, end, breaks_paragraph);
    if (first == end)
        return text; // the common case: a file read from disk has LF only

    QString out;
    out.reserve(text.size());
    out.append(QStringView(begin, first));
    for (const char16_t* p = first; p != end; ++p) {
        const char16_t unit = *p;
        if (unit == u'\r' && p + 1 != end && p[1] == u'\n')
            continue; // CR LF is one break: the LF follows
        out.append(breaks_paragraph(unit) ? QChar(u'\n') : QChar(unit));
    }
    return out;
}

QString from_document_raw(QString raw)
{
    // Branch-free so the compiler vectorises it: a 5 MB memo is saved whole.
    auto* units = reinterpret_cast<char16_t*>(raw.data());
    const qsizetype size = raw.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        units[i] = unit == QChar::ParagraphSeparator ? char16_t{u'\n'} : unit;
    }
    return raw;
}
