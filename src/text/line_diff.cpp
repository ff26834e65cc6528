/*
 * Trims the lines both texts share at either end, then fills a longest-common-subsequence table
 * for the middle and walks it forward, marking old lines left out. If the table would be too
 * large, or no new lines remain in the middle, plain membership decides instead. Results are
 * indexed by old line, so each write adds back the trimmed head.
 */
#include "text/line_diff.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace
{

// Cells of the table of common lengths: 4 MB of ints at most.
constexpr qsizetype MAX_TABLE_CELLS = qsizetype{1} << 20;

} // namespace

QList<bool> lines_differing(const QStringList& old_lines, const QStringList& new_lines)
{
    QList<bool> out(old_lines.size(), false);
    // Most versions differ in a few places: the same head and tail cost nothing.
    qsizetype head = 0;
    const qsizetype shorter = std::min(old_lines.size(), new_lines.size());
    while (head < shorter && old_lines[head] == new_lines[head])
        ++head;
    qsizetype tail = 0;
    // The bound keeps the tail off lines the head took: old a, a against new a gives head 1, tail
    // 0, and the second a is marked.
    while (tail < shorter - head &&
           old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail])
        ++tail;
    const qsizetype n = old_lines.size() - head - tail;
    const qsizetype m = new_lines.size() - head - tail;
    if (n == 0)
        return out;
    if (m == 0 || (n + 1) * (m + 1) > MAX_TABLE_CELLS) {
        // Order and repeats don't count here, so a moved line stays unmarked.
        QHash<QString, int> present;
        for (qsizetype j = head; j < head + m; ++j)
            ++present[new_lines[j]];
        for (qsizetype i = 0; i < n; ++i)
            out[head + i] = !present.contains(old_lines[head + i]);
        return out;
    }
    // Lines as numbers, so the table compares ints.
    QHash<QString, int> ids;
    std::vector<int> a(n);
    std::vector<int> b(m);
    for (qsizetype i = 0; i < n; ++i) {
        auto it = ids.find(old_lines[head + i]);
        if (it == ids.end())
            it = ids.insert(old_lines[head + i], int(ids.size()));
        a[i] = *it;
    }
    for (qsizetype j = 0; j < m; ++j) {
        const auto it = ids.constFind(new_lines[head + j]);
        // Ids start at 0, so -1 equals no old line.
        b[j] = it == ids.constEnd() ? -1 : *it;
    }
    // common[i][j]: longest common run of a[i..] and b[j..].
    const qsizetype width = m + 1;
    // The extra zero row and column stand for an exhausted side.
    std::vector<int> common((n + 1) * width, 0);
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j) {
            common[i * width + j] =
                a[i] == b[j] ? common[(i + 1) * width + j + 1] + 1
                             : std::max(common[(i + 1) * width + j], common[i * width + j + 1]);
        }
    }
    qsizetype i = 0;
    qsizetype j = 0;
    // On a tie the old line is marked; either step keeps the longest length.
    while (i < n) {
        if (j < m && a[i] == b[j]) {
            ++i;
            ++j;
        } else if (j < m && common[i * width + j + 1] > common[(i + 1) * width + j]) {
            ++j;
        } else {
            out[head + i] = true;
            ++i;
        }
    }
    return out;
}
