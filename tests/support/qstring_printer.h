#pragma once
// Failing comparisons of QString show the text, not a list of bytes. Every test source gets
// this header ahead of its own (tests/CMakeLists.txt), so one printer serves all binaries.

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
