/*
 * Doubles each ampersand in label text ("A&B" becomes "A&&B") and caps a window's width and height
 * separately.
 */
#include "rules/app_identity.h"

QString mnemonic_safe(const QString& text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&&"));
    return out;
}

QSize fit_window_size(const QSize& wanted, const QSize& available)
{
    if (available.isEmpty())
        return wanted;
    return wanted.boundedTo(available);
}
