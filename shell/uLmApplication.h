// The program's application object: an exception that escapes an event handler goes to the
// crash reporter instead of ending the program unseen.
#pragma once

#include <QApplication>

namespace lm {

class TLmApplication : public QApplication
{
  public:
    TLmApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace lm
