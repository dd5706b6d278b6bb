// Every window of the program as it is shown, at the font resolution this run was started with
// (QT_FONT_DPI, 96 and 144 in the test list): no control is cut by its window or by the control it
// stands in, no two controls cover each other, and every text fits its control. Screenshots go to the
// test's output folder, named by the resolution.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "fixtures.h"
#include "shell/main_window.h"
#include "shell/menu_handlers.h"
#include "shell/report_window.h"
#include "shown_main_window.h"
#include "ui_form1.h"

namespace
{

std::string dpi()
{
    return qEnvironmentVariableIsSet("QT_FONT_DPI") ? qEnvironmentVariable("QT_FONT_DPI").toStdString()
                                                    : "96";
}

std::string shot(const std::string& name)
{
    const std::string dir = TESSARINDLE_TEST_OUT;
    std::filesystem::create_directories(dir);
    return dir + "/" + name + "_" + dpi() + "dpi.png";
}

std::string nameOf(const QWidget* w)
{
    return w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                     : w->objectName().toStdString();
}

// The controls of a window: its own widgets, named in its form or by its code, not the parts Qt makes
// inside a control (a list's scroll bars, a text box's viewport), which the control itself keeps in place.
bool isControl(const QWidget* w)
{
    return !w->objectName().isEmpty() && !w->objectName().startsWith("qt_") && w->isVisible();
}

bool insideAControl(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QLineEdit*>(p))
            return true;
    return false;
}

// What a control needs to show its whole text and frame, at its width.
QSize needed(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->pixmap().isNull() && label->wordWrap())
            return {label->minimumSizeHint().width(), label->heightForWidth(label->width())};
        return label->pixmap().isNull() ? label->sizeHint() : QSize(0, 0);
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text().isEmpty() && !button->icon().isNull() ? button->iconSize() : w->sizeHint();
    if (qobject_cast<const QMenuBar*>(w))
        return {0, w->sizeHint().height()};
    return w->minimumSizeHint();
}

// Whether the window, as drawn at its device pixel ratio, shows the frame of a framed control on each of
// its four sides: a pixel of the frame's last logical row or column differs both from the inside next to
// it and from what lies outside the control.
bool frameDrawn(const QImage& shot, QWidget* window, QWidget* c, std::string* side)
{
    const auto* frame = qobject_cast<const QFrame*>(c);
    if (!frame || frame->frameShape() == QFrame::NoFrame || frame->frameWidth() == 0)
        return true;
    const qreal dpr = shot.devicePixelRatio();
    const QRect r(c->mapTo(window, QPoint(0, 0)), c->size());
    const int mx = r.x() + r.width() / 2, my = r.y() + r.height() / 2;
    const int in = frame->frameWidth() + 2;
    auto pixel = [&](qreal x, qreal y) {
        const int px = std::clamp(int(x * dpr), 0, shot.width() - 1),
                  py = std::clamp(int(y * dpr), 0, shot.height() - 1);
        return shot.pixel(px, py);
    };
    // The frame's edge is the logical pixel (x, y); (ix, iy) lies inside, (ox, oy) outside.
    auto drawn = [&](int x, int y, int ix, int iy, int ox, int oy) {
        const QRgb inside = pixel(ix, iy), outside = pixel(ox, oy);
        for (int py = int(y * dpr); py < int(std::ceil((y + 1) * dpr)) && py < shot.height(); ++py)
            for (int px = int(x * dpr); px < int(std::ceil((x + 1) * dpr)) && px < shot.width(); ++px)
                if (shot.pixel(px, py) != inside && shot.pixel(px, py) != outside)
                    return true;
        return false;
    };
    const struct {
        const char* name;
        bool drawn;
    } sides[] = {
        {"top", drawn(mx, r.top(), mx, r.top() + in, mx, r.top() - 2)},
        {"bottom", drawn(mx, r.bottom(), mx, r.bottom() - in, mx, r.bottom() + 2)},
        {"left", drawn(r.left(), my, r.left() + in, my, r.left() - 2, my)},
        {"right", drawn(r.right(), my, r.right() - in, my, r.right() + 2, my)},
    };
    for (const auto& s : sides)
        if (!s.drawn) {
            *side = s.name;
            return false;
        }
    return true;
}

// Everything wrong with the window's layout, one line a fault.
std::vector<std::string> layoutFaults(QWidget* window)
{
    std::vector<std::string> faults;
    const std::string where = nameOf(window) + ": ";
    std::vector<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (isControl(w) && !w->isWindow() && !insideAControl(w, window))
            controls.push_back(w);
    for (QWidget* c : controls) {
        QWidget* parent = c->parentWidget();
        if (!parent->rect().contains(c->geometry()))
            faults.push_back(where + nameOf(c) + " is cut by " + nameOf(parent));
        const QSize need = needed(c);
        if (need.width() > c->width() || need.height() > c->height())
            faults.push_back(where + nameOf(c) + " is " + std::to_string(c->width()) + "x" +
                             std::to_string(c->height()) + " and needs " + std::to_string(need.width()) +
                             "x" + std::to_string(need.height()));
    }
    const QImage shot = window->grab().toImage();
    for (QWidget* c : controls) {
        std::string side;
        if (!frameDrawn(shot, window, c, &side))
            faults.push_back(where + nameOf(c) + " shows no frame on its " + side);
    }
    for (std::size_t i = 0; i < controls.size(); ++i)
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i];
            QWidget* b = controls[j];
            if (a->parentWidget() != b->parentWidget() || a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            if (a->geometry().intersects(b->geometry()))
                faults.push_back(where + nameOf(a) + " and " + nameOf(b) + " overlap");
        }
    return faults;
}

using LayoutTest = ShownMainWindowTest;

TEST_F(LayoutTest, NoControlIsCutOrCoveredInAnyWindow)
{
    rec.actions["default"] = [](Form1& f, std::string& patR) {
        std::string ref, result = "Downloaded (3 Pages )";
        f.writelog(patR, ref, result);
    };
    // Each window as the program opens it, the main window first.
    const std::vector<std::pair<const char*, std::function<void()>>> openers = {
        {"main window", [] {}},
        {"setup", [&] { msetup_Click(*w); }},
        {"report",
         [&] {
             w->ui()->Text1->setPlainText("EP1234567\nWO0112345");
             w->ui()->Command1->click();
         }},
        {"equivalents", [&] { fmam_Click(*w); }},
        {"USPTO tips", [&] { huspto_Click(*w); }},
        {"EPO tips", [&] { uespace_Click(*w); }},
        {"what's new", [&] { whatnew_Click(*w); }},
    };
    std::set<std::string> seen;
    for (const auto& [what, open] : openers) {
        SCOPED_TRACE(what);
        open();
        settle();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible() || seen.count(nameOf(top)))
                continue;
            seen.insert(nameOf(top));
            for (const std::string& fault : layoutFaults(top))
                ADD_FAILURE() << fault;
            ASSERT_TRUE(top->grab().save(QString::fromStdString(shot(nameOf(top)))));
            if (top != w.get())
                top->close();
        }
        settle();
    }
    const auto forms = tsupport::form_windows(std::string(TESSARINDLE_SOURCE_DIR) + "/desktop/shell/ui");
    EXPECT_FALSE(forms.empty());
    for (const auto& [file, form] : forms) {
        EXPECT_FALSE(form.empty()) << file;
        EXPECT_TRUE(seen.count(form)) << "the window of the form " << form << " was not looked at";
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
