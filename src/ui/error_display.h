#pragma once
// How the windows show an error a handler raised: main gives the application's
// message box; tests give their own, where no user can answer a box.
#include <QString>

#include <functional>

// Gets the sentence to show, in the interface's language; "" when there is
// nothing to tell but that something failed.
using ErrorDisplay = std::function<void(const QString&)>;
