#pragma once
// Where a list's second column stands on screen, read from the pixels the list draws.
#include <QImage>
#include <QListWidget>
#include <cstdlib>
#include <utility>
#include <vector>

// Where the second column of each list line begins on screen: the first inked pixel after the widest
// gap of the line's drawing (between the number and the text beside it), in list coordinates.
inline std::vector<int> second_column_starts(QListWidget* list)
{
    const QImage shot = list->viewport()->grab().toImage();
    std::vector<int> starts;
    for (int row = 0; row < list->count(); ++row) {
        const QRect r = list->visualItemRect(list->item(row));
        // Ink is whatever stands out from the line's own background (a selected line is dark).
        const int background = qGray(shot.pixel(r.right() - 1, r.center().y()));
        std::vector<bool> ink(static_cast<std::size_t>(r.width()), false);
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (std::abs(qGray(shot.pixel(x, y)) - background) > 80)
                    ink[static_cast<std::size_t>(x - r.left())] = true;
        // Runs of ink: the check box, the number's glyphs, then the text's glyphs.
        std::vector<std::pair<int, int>> gaps; // (start of the ink after the gap, gap width)
        int lastInk = -1;
        for (int x = 0; x < r.width(); ++x) {
            if (!ink[static_cast<std::size_t>(x)])
                continue;
            if (lastInk >= 0 && x - lastInk > 1)
                gaps.push_back({x, x - lastInk - 1});
            lastInk = x;
        }
        // The widest gap after the check box's (the first gap) separates the two columns.
        int start = -1, widest = -1;
        for (std::size_t i = 1; i < gaps.size(); ++i)
            if (gaps[i].second > widest) {
                widest = gaps[i].second;
                start = gaps[i].first;
            }
        starts.push_back(start);
    }
    return starts;
}
