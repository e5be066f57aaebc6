// The floor for start-up measurements: a bare Qt main window of the same outer
// size, with no settings, no synthesizer and no bars.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle("Minimal");
    w.menuBar()->addMenu("File");
    w.resize(630, 426);
    w.show();
    return app.exec();
}
