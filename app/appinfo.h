#pragma once

#include <QIcon>

#include <optional>

// What the console says about itself without opening a window.

// Answers --help (-h) and --version on standard output. Returns the exit
// code when one of them was asked for, nothing otherwise. Needs no display
// and no QApplication, so it runs before either.
std::optional<int> answerInfoOption(int argc, char *argv[]);

// The console's icon, in every size rendered from nibp-console.svg.
QIcon consoleIcon();
