// The entry point of the window tests: Qt's offscreen platform unless one is
// named, also when the test list is read at build time outside ctest's
// environment.
#include "support/offscreen_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Set while static objects are made, before main runs; read once in main.
OffscreenApplication::Make g_make = nullptr;

} // namespace

OffscreenApplication::OffscreenApplication(Make make) { g_make = make; }

std::unique_ptr<QApplication> OffscreenApplication::Create(int& argc, char** argv)
{
    if (g_make)
        return g_make(argc, argv);
    return std::make_unique<QApplication>(argc, argv);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Outside a desktop session there is no runtime folder, and Qt and the
    // sound libraries would each make one in /tmp and leave it there: the
    // tests get a private one, removed after the application object.
    std::unique_ptr<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/aurelo-test-runtime-XXXXXX"));
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    const std::unique_ptr<QApplication> app = OffscreenApplication::Create(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
