/*
 * Checks the naming rules that turn a memo's text into a file name: choose the first usable line,
 * clean it into a short title, put the date in front, then find a path that is still free. The
 * tests also cover the way back, from an existing path to its stem, its extension, its creation
 * date and whether its name can stay. Most tests are tables of input and expected output, and the
 * free-path tests build real entries in a temporary folder. The rules are tested separately and,
 * through decide_base_name, together.
 */
#include "rules/naming.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFile>

using namespace Qt::StringLiterals;

namespace
{

// Together these make the fallback name: text with no usable title gives "2025-03-14_093015".
const QString DATE = u"2025-03-14"_s;
const QString TIME = u"093015"_s;

// Grinning face: one code point, two UTF-16 units.
const QString EMOJI = u"\U0001F600"_s;

// Counts copies of the string, not UTF-16 units: 20 copies of EMOJI are 20 code points but 40
// units. Zero or negative times gives an empty string.
QString repeated(const QString& s, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

} // namespace

// QTest pairs each slot with the one of the same name plus "_data", runs that first, and then
// calls the test slot once per row. A slot without such a partner runs once. Renaming one half of
// a pair breaks the link. Column names and types must match the QFETCH calls, and the values of a
// row must follow the order of the columns.
class Test_naming : public QObject
{
    Q_OBJECT
private slots:
    void file_stem_and_extension_data();
    void file_stem_and_extension();
    void decide_base_name_table_data();
    void decide_base_name_table();
    void decide_base_name_ignores_rest_of_huge_text();
    void sanitize_title_data();
    void sanitize_title();
    void first_meaningful_line_data();
    void first_meaningful_line();
    void unique_path_data();
    void unique_path();
    void unique_path_skips_held_data();
    void unique_path_skips_held();
    void keeps_current_name_data();
    void keeps_current_name();
    void parse_created_date_data();
    void parse_created_date();
};

// One rule for every stem: a tab's title, a document's copy beside it, a
// deleted memo's row.
void Test_naming::file_stem_and_extension_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("extension");
    // In every row stem plus extension gives back the whole file name, so nothing is lost by
    // splitting. The extension starts at the last dot, except when that dot opens or ends the
    // name: ".bashrc" and "notes." are all stem.
    QTest::newRow("memo") << u"/m/2025-03-14_買い物.txt"_s << u"2025-03-14_買い物"_s << u".txt"_s;
    QTest::newRow("two dots") << u"/m/logs.tar.gz"_s << u"logs.tar"_s << u".gz"_s;
    QTest::newRow("hidden file") << u"/home/a/.bashrc"_s << u".bashrc"_s << QString();
    QTest::newRow("no extension") << u"README"_s << u"README"_s << QString();
    QTest::newRow("final dot") << u"/m/notes."_s << u"notes."_s << QString();
    QTest::newRow("dot in a folder") << u"/m.d/notes"_s << u"notes"_s << QString();
}

void Test_naming::file_stem_and_extension()
{
    QFETCH(QString, path);
    QFETCH(QString, stem);
    QFETCH(QString, extension);
    QCOMPARE(file_stem(path), stem);
    QCOMPARE(file_extension(path), extension);
}

void Test_naming::decide_base_name_table_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");

    QTest::newRow("heading") << u"# 買い物リスト\n牛乳"_s << u"買い物リスト"_s;
    // Text without a usable line takes the time as its title, so the name never ends at the
    // underscore.
    QTest::newRow("empty") << QString() << TIME;
    QTest::newRow("only blank lines") << u"\n\n  \t"_s << TIME;
    // The dash marker goes, then ":", "/" and "?" are deleted, and the two spaces left around the
    // slash fold into one. The 20-character cut of "Meeting Q3 plan budget" then falls inside the
    // last word.
    QTest::newRow("list item, forbidden chars, cut")
        << u"  - Meeting: Q3 plan / budget?  "_s << u"Meeting Q3 plan budg"_s;
    // Markers are tried in a fixed order with the quote last, so after "> " is removed the dash is
    // no longer looked for. The next row has them in order and loses both.
    QTest::newRow("quote before dash") << u"> - note"_s << u"- note"_s;
    QTest::newRow("dash before quote") << u"- > note"_s << u"note"_s;
    QTest::newRow("seven hashes") << u"####### seven"_s << u"####### seven"_s;
    QTest::newRow("hash without space") << u"#tag"_s << u"#tag"_s;
    QTest::newRow("inner tab") << u"Call\tBob"_s << u"CallBob"_s;
    // The line of U+3000 is not blank when the line is chosen, so it wins over "second". Cleaning
    // then empties it, and the title falls back to the time instead of trying the next line.
    QTest::newRow("ideographic spaces") << u"\u3000\u3000\nsecond"_s << TIME;
    QTest::newRow("only forbidden") << u"??"_s << TIME;
    QTest::newRow("long line") << u"A very long first line of text here"_s
                               << u"A very long first li"_s;
}

void Test_naming::decide_base_name_table()
{
    QFETCH(QString, text);
    QFETCH(QString, title);

    const NameDecision d = decide_base_name(DATE, TIME, text);
    // Both fields are checked because callers can read the title without the date: for the heading
    // row they are "買い物リスト" and "2025-03-14_買い物リスト".
    QCOMPARE(d.title_used, title);
    QCOMPARE(d.base_no_ext, DATE + u'_' + title);
}

void Test_naming::decide_base_name_ignores_rest_of_huge_text()
{
    // Runs on every save: a long memo must not be walked to its end.
    constexpr qsizetype HUGE_SIZE = 50 * 1024 * 1024;
    // 200 full walks over this text would pass about 10.5 billion characters, far beyond the
    // budget, while reading just the first line costs next to nothing.
    constexpr int CALLS = 200;
    constexpr qint64 BUDGET_MS = 2000;
    // Everything after the heading is one unbroken line, so looking for the end of the second line
    // is as costly as reading the whole text.
    const QString text = u"# Plan\n"_s + QString(HUGE_SIZE, u'x');

    QElapsedTimer timer;
    timer.start();
    // The elapsed check also ends the loop, so a slow implementation fails soon after the budget
    // is spent instead of running all 200 calls.
    for (int i = 0; i < CALLS && timer.elapsed() < BUDGET_MS; ++i)
        QCOMPARE(decide_base_name(DATE, TIME, text).title_used, u"Plan"_s);
    QVERIFY2(timer.elapsed() < BUDGET_MS, "decide_base_name scans past the first line");
}

void Test_naming::sanitize_title_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("title");

    // Counted and cut in code points, never inside a surrogate pair.
    QTest::newRow("emoji cut at 20 code points") << repeated(EMOJI, 25) << repeated(EMOJI, 20);
    // The result is 20 code points but 21 UTF-16 units. A cut at 20 units would keep only half of
    // the first emoji.
    QTest::newRow("emoji across the cut")
        << repeated(u"a"_s, 19) + EMOJI + EMOJI << repeated(u"a"_s, 19) + EMOJI;
    // 15 emoji are 30 units, so a limit counted in units would wrongly shorten this title.
    QTest::newRow("emoji kept whole under the limit") << repeated(EMOJI, 15) << repeated(EMOJI, 15);

    // The cut lands on a space, which then goes.
    QTest::newRow("cut then trailing space")
        << u"abcdefghijklmnopqrs tuvwxyz"_s << u"abcdefghijklmnopqrs"_s;
    QTest::newRow("cut then ideographic space")
        << u"abcdefghijklmnopqrs\u3000tuvwxyz"_s << u"abcdefghijklmnopqrs"_s;

    // The whitespace set, not QChar::isSpace.
    QTest::newRow("U+001F after hash") << u"#\u001Fnote"_s << u"note"_s;
    QTest::newRow("U+001C before dash") << u"\u001C- note"_s << u"note"_s;
    QTest::newRow("U+0085 folds") << u"a\u0085b"_s << u"a b"_s;
    QTest::newRow("U+3000 run folds") << u"a\u3000\u3000b"_s << u"a b"_s;
    QTest::newRow("U+3000 leads a heading") << u"\u3000# x"_s << u"x"_s;
    QTest::newRow("U+00A0, U+2007, U+205F fold") << u"a\u00A0b\u2007c\u205Fd"_s << u"a b c d"_s;
    QTest::newRow("U+200B is not whitespace") << u"a\u200Bb"_s << u"a\u200Bb"_s;
    QTest::newRow("U+200B after hash is no marker") << u"#\u200Bx"_s << u"#\u200Bx"_s;
    QTest::newRow("U+FEFF is not whitespace") << u"\uFEFFx"_s << u"\uFEFFx"_s;

    // Deleted characters.
    QTest::newRow("every forbidden char") << u"a/b:c*d?e\"f<g>h|i"_s << u"abcdefghi"_s;
    QTest::newRow("controls deleted") << u"a\u0000b\u0001c\u001Bd"_s << u"abcd"_s;
    QTest::newRow("backslash and DEL stay") << u"a\\b\u007Fc"_s << u"a\\b\u007Fc"_s;
    QTest::newRow("tab inside deleted") << u"Call\tBob"_s << u"CallBob"_s;
    // Spaces are folded after the deletion: removing "?" leaves two spaces side by side, which
    // must become one.
    QTest::newRow("deletion joins spaces") << u"a ? b"_s << u"a b"_s;
    QTest::newRow("deletion exposes leading space") << u"? a"_s << u"a"_s;
    // Deletion comes before the cut. Ten "?" vanish first, so 20 letters remain, not 10.
    QTest::newRow("deleted chars do not count to 20")
        << u"??????????abcdefghijklmnopqrstuvwxyz"_s << u"abcdefghijklmnopqrst"_s;

    // Markers: one of each kind, at the very start, in the order # - * >.
    QTest::newRow("all markers in order") << u" # - * > x"_s << u"x"_s;
    QTest::newRow("six hashes") << u"###### six"_s << u"six"_s;
    // Markers are matched before control characters are deleted. With the tab deleted first, "##x"
    // would have no whitespace after the hashes and would keep them.
    QTest::newRow("hash then tab") << u"##\tx"_s << u"x"_s;
    QTest::newRow("dash only once") << u"- - x"_s << u"- x"_s;
    QTest::newRow("quote before hash") << u"> # x"_s << u"# x"_s;
    QTest::newRow("star before dash") << u"* - x"_s << u"- x"_s;
    QTest::newRow("marker without space") << u"-x"_s << u"-x"_s;
    QTest::newRow("marker not at start") << u"x - y"_s << u"x - y"_s;
    // A star with nothing after it is no marker, but it is also a forbidden character, so the
    // title still ends up empty.
    QTest::newRow("lone star deleted") << u"*"_s << QString();
    QTest::newRow("only whitespace") << u" \u3000\u2028 "_s << QString();
}

void Test_naming::sanitize_title()
{
    QFETCH(QString, line);
    QFETCH(QString, title);
    // The leading :: is needed because the slot has the same name and would otherwise hide the
    // function under test. The other tests that use :: do so for the same reason.
    QCOMPARE(::sanitize_title(line), title);
}

void Test_naming::first_meaningful_line_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("line");

    const struct {
        const char* name;
        QString boundary;
    } boundaries[] = {
        {"LF", u"\n"_s},         {"CR", u"\r"_s},         {"CR LF", u"\r\n"_s},
        {"U+000B", u"\u000B"_s}, {"U+000C", u"\u000C"_s}, {"U+001C", u"\u001C"_s},
        {"U+001D", u"\u001D"_s}, {"U+001E", u"\u001E"_s}, {"U+0085", u"\u0085"_s},
        {"U+2028", u"\u2028"_s}, {"U+2029", u"\u2029"_s},
    };
    for (const auto& b : boundaries) {
        const QString& sep = b.boundary;
        // The doubled separator puts a line of space and tab, then an empty line, before "first".
        // The row passes only if both are skipped and the same separator also ends the found line.
        QTest::addRow("boundary %s", b.name)
            << u" \t"_s + sep + sep + u"first"_s + sep + u"second"_s << true << u"first"_s;
    }

    // Splitting at LF alone would return "first" with a CR still attached.
    QTest::newRow("CR LF not left in line") << u"\r\n\r\nfirst\r\nsecond"_s << true << u"first"_s;
    QTest::newRow("U+001F is no boundary") << u"a\u001Fb\nc"_s << true << u"a\u001Fb"_s;
    // The line comes back with its outer spaces and tabs; trimming is left to sanitize_title.
    QTest::newRow("kept unchanged") << u"\n  hello\t \nx"_s << true << u"  hello\t "_s;
    // Only spaces and tabs make a line blank here, a narrower set than the whitespace
    // sanitize_title folds.
    QTest::newRow("ideographic space is not blank") << u"  \n\u3000\nx"_s << true << u"\u3000"_s;
    QTest::newRow("U+00A0 is not blank") << u"\u00A0\nx"_s << true << u"\u00A0"_s;
    QTest::newRow("only spaces and tabs") << u" \t\n\t \r\n  "_s << false << QString();
    QTest::newRow("only boundaries") << u"\n\r\n\u2028\u0085"_s << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
    QTest::newRow("single line") << u"x"_s << true << u"x"_s;
}

void Test_naming::first_meaningful_line()
{
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(QString, line);

    const std::optional<QString> got = ::first_meaningful_line(text);
    QCOMPARE(got.has_value(), found);
    // The optional is read only when a line was expected, and a failed comparison above has
    // already left the function, so it holds a value here.
    if (found)
        QCOMPARE(*got, line);
}

void Test_naming::unique_path_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("dangling_links");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("expected");

    const QString txt = u".txt"_s;
    QTest::newRow("empty folder") << QStringList() << QStringList() << QStringList() << txt
                                  << u"2025-03-14_note.txt"_s;
    QTest::newRow("first two taken")
        << QStringList{u"2025-03-14_note.txt"_s, u"2025-03-14_note (2).txt"_s} << QStringList()
        << QStringList() << txt << u"2025-03-14_note (3).txt"_s;
    // The lowest free number is taken, not one above the highest: with the plain name and (3)
    // present, the answer is (2).
    QTest::newRow("gap is reused")
        << QStringList{u"2025-03-14_note.txt"_s, u"2025-03-14_note (3).txt"_s} << QStringList()
        << QStringList() << txt << u"2025-03-14_note (2).txt"_s;
    QTest::newRow("folder blocks the name")
        << QStringList() << QStringList{u"2025-03-14_note.txt"_s} << QStringList() << txt
        << u"2025-03-14_note (2).txt"_s;
    // An ordinary existence check follows the link, finds no target and would report the name as
    // free.
    QTest::newRow("dangling symlink blocks the name")
        << QStringList() << QStringList() << QStringList{u"2025-03-14_note.txt"_s} << txt
        << u"2025-03-14_note (2).txt"_s;
    QTest::newRow("other extension") << QStringList{u"2025-03-14_note.txt"_s} << QStringList()
                                     << QStringList() << u".md"_s << u"2025-03-14_note.md"_s;
    // Numbers must be tried as numbers, up to (10), not as a single digit.
    QTest::newRow("double digits")
        << QStringList{u"2025-03-14_note.txt"_s,     u"2025-03-14_note (2).txt"_s,
                       u"2025-03-14_note (3).txt"_s, u"2025-03-14_note (4).txt"_s,
                       u"2025-03-14_note (5).txt"_s, u"2025-03-14_note (6).txt"_s,
                       u"2025-03-14_note (7).txt"_s, u"2025-03-14_note (8).txt"_s,
                       u"2025-03-14_note (9).txt"_s}
        << QStringList() << QStringList() << txt << u"2025-03-14_note (10).txt"_s;
}

void Test_naming::unique_path()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, dangling_links);
    QFETCH(QString, ext);
    QFETCH(QString, expected);

    // Each row gets its own folder, removed when this object goes out of scope, so entries from
    // one row can't block names in the next.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    for (const QString& name : files) {
        QFile f(root + u'/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    for (const QString& name : folders)
        QVERIFY(QDir(root).mkdir(name));
    // The target is never created, which is what leaves the link dangling.
    for (const QString& name : dangling_links)
        QVERIFY(QFile::link(root + u"/missing-target"_s, root + u'/' + name));

    QCOMPARE(::unique_path(root, u"2025-03-14_note"_s, ext), root + u'/' + expected);
    // Only looks; creates nothing.
    QVERIFY(!QFileInfo::exists(root + u'/' + expected));
}

void Test_naming::unique_path_skips_held_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("dir_spelling"); // appended to the folder's path
    QTest::addColumn<QStringList>("held");     // relative; "sub/" is another folder
    QTest::addColumn<QString>("expected");

    QTest::newRow("held name without a file")
        << QStringList() << QString() << QStringList{u"2025-03-14_note.txt"_s}
        << u"2025-03-14_note (2).txt"_s;
    // Names on disk and held names block alike: the file takes the plain name, the held entry
    // takes (2), so (3) is the first free one.
    QTest::newRow("held and existing names mixed")
        << QStringList{u"2025-03-14_note.txt"_s} << QString()
        << QStringList{u"2025-03-14_note (2).txt"_s} << u"2025-03-14_note (3).txt"_s;
    // The held path is stored cleaned while the folder is passed with "/./" at its end. The name
    // is only skipped if both are brought to one spelling before they are compared.
    QTest::newRow("folder spelled otherwise")
        << QStringList() << u"/./"_s << QStringList{u"2025-03-14_note.txt"_s}
        << u"2025-03-14_note (2).txt"_s;
    // Held entries are compared as full paths, so the same file name under "sub" blocks nothing
    // here.
    QTest::newRow("same name in another folder")
        << QStringList() << QString() << QStringList{u"sub/2025-03-14_note.txt"_s}
        << u"2025-03-14_note.txt"_s;
}

void Test_naming::unique_path_skips_held()
{
    QFETCH(QStringList, files);
    QFETCH(QString, dir_spelling);
    QFETCH(QStringList, held);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    for (const QString& name : files) {
        QFile f(root + u'/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QSet<QString> held_paths;
    for (const QString& name : held)
        held_paths.insert(QDir::cleanPath(root + u'/' + name));

    const QString got =
        ::unique_path(root + dir_spelling, u"2025-03-14_note"_s, u".txt"_s, held_paths);
    // The result may still carry the "/./" spelling, so it is cleaned before the comparison.
    QCOMPARE(QDir::cleanPath(got), root + u'/' + expected);
}

// A memo that had to take a " (n)" suffix keeps it; anything else that only
// looks like one is renamed to the plain name.
void Test_naming::keeps_current_name_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("kept");
    QTest::newRow("none") << QString() << true;
    QTest::newRow("(2)") << QStringLiteral(" (2)") << true;
    QTest::newRow("(17)") << QStringLiteral(" (17)") << true;
    // Numbering of taken names starts at (2), so (1) and (0) can't come from unique_path, nor can
    // a leading zero or a sign. Such names are not kept.
    QTest::newRow("(1)") << QStringLiteral(" (1)") << false;
    QTest::newRow("(0)") << QStringLiteral(" (0)") << false;
    QTest::newRow("(02)") << QStringLiteral(" (02)") << false;
    QTest::newRow("(-2)") << QStringLiteral(" (-2)") << false;
    QTest::newRow("(+2)") << QStringLiteral(" (+2)") << false;
    QTest::newRow("(2a)") << QStringLiteral(" (2a)") << false;
    QTest::newRow("()") << QStringLiteral(" ()") << false;
    QTest::newRow("no space") << QStringLiteral("(2)") << false;
    QTest::newRow("two suffixes") << QStringLiteral(" (2) (3)") << false;
    QTest::newRow("other title") << QStringLiteral("x") << false;
}

void Test_naming::keeps_current_name()
{
    QFETCH(QString, suffix);
    QFETCH(bool, kept);
    const QString base = QStringLiteral("2025-03-14_note");
    const QString path = QStringLiteral("/memos/") + base + suffix + QStringLiteral(".txt");
    QCOMPARE(::keeps_current_name(path, QStringLiteral("/memos"), base), kept);
    // A trailing slash on the folder must not change the answer.
    QCOMPARE(::keeps_current_name(path, QStringLiteral("/memos/"), base), kept);
    // Never in another folder.
    QVERIFY(!::keeps_current_name(path, QStringLiteral("/other"), base));
}

void Test_naming::parse_created_date_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("date");

    QTest::newRow("numbered copy") << u"2025-03-14_note (2)"_s << true << u"2025-03-14"_s;
    QTest::newRow("no underscore") << u"2025-03-14"_s << false << QString();
    QTest::newRow("date not at start") << u"notes_2025-03-14"_s << false << QString();
    // Only the shape is checked, four, two and two digits with hyphens and then an underscore, so
    // a caller can't assume the result is a real date.
    QTest::newRow("not a calendar date") << u"9999-99-99_x"_s << true << u"9999-99-99"_s;
    QTest::newRow("empty title") << u"2025-03-14_"_s << true << u"2025-03-14"_s;
    QTest::newRow("short day") << u"2025-03-1_x"_s << false << QString();
    QTest::newRow("slashes") << u"2025/03/14_x"_s << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
    // Any Unicode decimal digit counts, and the date is returned as written, not converted to
    // ASCII digits.
    QTest::newRow("arabic-indic digits") << u"٢٠٢٥-٠٣-١٤_メモ"_s << true << u"٢٠٢٥-٠٣-١٤"_s;
    QTest::newRow("fullwidth digits")
        << u"２０２５-０３-１４_x"_s << true << u"２０２５-０３-１４"_s;
    // Mathematical bold digits lie beyond U+FFFF: ten code points, eighteen units.
    QTest::newRow("digits beyond the BMP")
        << u"\U0001D7D0\U0001D7CE\U0001D7D0\U0001D7D3-\U0001D7CE\U0001D7D1-\U0001D7CF\U0001D7D2_x"_s
        << true
        << u"\U0001D7D0\U0001D7CE\U0001D7D0\U0001D7D3-\U0001D7CE\U0001D7D1-\U0001D7CF\U0001D7D2"_s;
    QTest::newRow("superscript two is no decimal digit")
        << u"\u00B2025-03-14_x"_s << false << QString();
}

void Test_naming::parse_created_date()
{
    QFETCH(QString, stem);
    QFETCH(bool, found);
    QFETCH(QString, date);

    const std::optional<QString> got = parse_created_date_from_filename(stem);
    QCOMPARE(got.has_value(), found);
    if (found)
        QCOMPARE(*got, date);
}

TAVRI_TEST_MAIN(Test_naming)
#include "test_naming.moc"
