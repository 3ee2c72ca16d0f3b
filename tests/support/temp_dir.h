#pragma once
// A fresh folder per test that is also the current directory while the test runs,
// since the station writes its error files relative to the current directory.

#include <QDir>
#include <QTemporaryDir>

namespace testsupport {

class ScopedWorkDir {
public:
    ScopedWorkDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScopedWorkDir() { QDir::setCurrent(previous_); }
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

} // namespace testsupport
