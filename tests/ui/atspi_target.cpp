// A window for the AT-SPI check: a concealed and a revealed password edit, each named by its
// label. Prints "ready" once shown and quits after the given milliseconds.
#include "ui/uEdit.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget form;
    form.setWindowTitle(QStringLiteral("AT-SPI target"));
    form.resize(300, 90);
    const struct
    {
        const char* label;
        bool concealed;
    } rows[] = {{"Password:", true}, {"Revealed:", false}};
    int top = 10;
    for (const auto& row : rows) {
        auto* label = new QLabel(QString::fromLatin1(row.label), &form);
        label->setGeometry(10, top, 80, 22);
        auto* edit = new lm::TTntEdit(&form);
        edit->setGeometry(100, top, 180, 22);
        edit->SetPasswordChar(u'\u2022');
        edit->WriteText(QStringLiteral("hunter2"));
        edit->SetConcealed(row.concealed);
        label->setBuddy(edit);
        top += 32;
    }
    form.show();
    QTimer::singleShot(200, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    QTimer::singleShot(argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 15000, &app, &QApplication::quit);
    return app.exec();
}
