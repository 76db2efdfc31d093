// The program's exceptions: failures inside the program are ELockmere or a descendant, with a
// message meant for the user. Messages never carry secrets.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace lm {

class ELockmere : public std::exception
{
  public:
    explicit ELockmere(QString message);
    const QString& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

  private:
    QString m_message;
    QByteArray m_utf8;
};

// An operation that a vault format or a service cannot do.
class ELmNotImpl : public ELockmere
{
  public:
    ELmNotImpl();
};

// A script error of the JavaScript engine, with the line it stands on.
class ELmJavaScript : public ELockmere
{
  public:
    ELmJavaScript(QString message, int line);
    int Line() const noexcept { return m_line; }

  private:
    int m_line;
};

// A failure on the main program's error-report path, with its numeric code.
class ELmErrorReport : public ELockmere
{
  public:
    ELmErrorReport(QString message, int code);
    int Code() const noexcept { return m_code; }

  private:
    int m_code;
};

} // namespace lm
