#pragma once
// The main window as the program shows it at its start, over recording callees and a stand-in opener,
// in a home of its own; the window's end does not end the test program.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <memory>

#include "fake_opener.h"
#include "fixtures.h"
#include "recording_callees.h"
#include "shell/main_window.h"

// Runs what the window has posted, deletions included, so that what it shows is what a user would see.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class ShownMainWindowTest : public ::testing::Test
{
  protected:
    tsupport::TestHome home;
    FakeOpener opener;
    std::unique_ptr<MainWindow> w;
    RecordingCallees rec;

    void SetUp() override
    {
        std::filesystem::create_directories(home.home() + "/pdf");
        w = std::make_unique<MainWindow>();
        w->form().callees = rec.make();
        w->endHook = [] {};
        w->startup();
        w->show();
        settle();
    }
    void TearDown() override
    {
        w.reset();
        settle();
    }
};
