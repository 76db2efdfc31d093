// A program that crashes on purpose, for the crash-report tests:
//     lm_crash_helper null|abort|worker|event|none
// A concealed edit holds the text of $LM_HELPER_SECRET, typed in; the report's zip path is
// printed on stdout with the thread that wrote it.
#include "platform/components/SecretMemory.h"
#include "shell/uExceptionLog.h"
#include "shell/uLmApplication.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

int* volatile g_nowhere = nullptr;

void Crash(const QByteArray& mode)
{
    if (mode == "null")
        *g_nowhere = 1;
    else if (mode == "abort")
        std::raise(SIGABRT); // what abort() does; the script engine's allocator replaces abort()
    else if (mode == "worker")
        std::thread([] { throw std::runtime_error("worker failed"); }).detach();
    else if (mode == "event")
        throw std::runtime_error("handler failed");
}

} // namespace

int main(int argc, char** argv)
{
    lm::ProtectProcessSecrets();
    lm::TLmApplication app(argc, argv);
    lm::InstallExceptionHooks();
    lm::TReportPresenter presenter;
    presenter.ReportWritten = [](const QString& zip) {
        std::printf("report %s on %s\n", zip.toLocal8Bit().constData(),
                    lm::IsMainThread() ? "main" : "worker");
        std::fflush(stdout);
    };
    lm::SetReportPresenter(std::move(presenter));

    QWidget form;
    form.setObjectName(QStringLiteral("FrmCrashHelper"));
    auto* layout = new QVBoxLayout(&form);
    auto* edtPassword = new QLineEdit(&form);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setEchoMode(QLineEdit::Password);
    layout->addWidget(edtPassword);
    form.show();
    edtPassword->setFocus();
    QTest::keyClicks(edtPassword, qEnvironmentVariable("LM_HELPER_SECRET"));
    std::printf("typed %d\n", int(edtPassword->text().size()));
    std::fflush(stdout);

    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("null");
    // Late enough for the edit to have the focus, which the crash log names.
    QTimer::singleShot(200, [mode] { Crash(mode); });
    // The event mode goes on after its report; it ends by itself.
    QTimer::singleShot(1000, &app, &QApplication::quit);
    return app.exec();
}
