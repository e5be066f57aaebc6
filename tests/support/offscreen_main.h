#pragma once
// The shared entry point of the window tests (offscreen_main.cpp) makes a plain
// QApplication. A test file that needs another one, or something set up once
// it exists, says so with one object at namespace scope:
//
//     const OffscreenApplication app([](int& argc, char** argv) { ... return std::make_unique<Application>(argc, argv);
//     });
#include <QApplication>

#include <memory>

class OffscreenApplication {
public:
    using Make = std::unique_ptr<QApplication> (*)(int& argc, char** argv);
    explicit OffscreenApplication(Make make);

    // The application the entry point makes: the one named, else a QApplication.
    static std::unique_ptr<QApplication> Create(int& argc, char** argv);
};
