// Driving the real main window as a user does, for the road tests: what the item list and the
// category list show, clicks on their rows, and answers to the modal windows a command opens.
#pragma once

#include "foundation/uSettings.h"
#include "shell/fMain.h"
#include "shell/uIntegrationApi.h"
#include "shell/uMainControls.h"
#include "ui/uEdit.h"
#include "vault/uKeychain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lm::test {

inline bool WaitUntil(const std::function<bool()>& condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

// The main window on the vault of `folder`, placed on the screen, shown and unlocked, without
// sounds, tray icon or global unlock key; nullptr when it did not come up unlocked.
inline std::unique_ptr<TFrmLmMain> ShowUnlockedMain(const QString& folder, QStringView password)
{
    WriteSettingBool(siSounds, false);
    WriteSettingBool(siTrayIcon, false);
    WriteSettingBool(siGlobalUnlock, false);
    WriteSettingString(siLocation, folder);
    auto main = std::make_unique<TFrmLmMain>();
    main->setGeometry(20, 20, 900, 640);
    main->show();
    if (!QTest::qWaitForWindowExposed(main.get()) || !main->Vault().Unlock(NewSecureStringW(password)))
        return nullptr;
    return main;
}

// The titles of the item list's rows, top to bottom.
inline QStringList ListedTitles(TFrmLmMain& main)
{
    QStringList titles;
    const QAbstractItemModel* model = main.lvItems->model();
    for (int i = 0; i < model->rowCount(); ++i)
        titles << model->index(i, 0).data().toString();
    return titles;
}

inline QString SelectedTitle(TFrmLmMain& main)
{
    const QModelIndex current = main.lvItems->currentIndex();
    if (!current.isValid() || !main.lvItems->selectionModel()->isSelected(current))
        return {};
    return current.siblingAtColumn(0).data().toString();
}

// The caption of the selected row of the category list, else of the folder tree's node.
inline QString SelectedCategoryCaption(TFrmLmMain& main)
{
    const QModelIndex row = main.lbCategories->currentIndex();
    if (row.isValid() && main.lbCategories->selectionModel()->isSelected(row))
        return row.data().toString();
    return main.tvFolders->currentIndex().data().toString();
}

inline bool ClickRow(QAbstractItemView* view, const QString& text)
{
    const QAbstractItemModel* model = view->model();
    const QModelIndexList found =
        model->match(model->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty())
        return false;
    view->scrollTo(found.front());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(found.front()).center());
    return true;
}

// Acts on the modal windows a command opens, in order, from inside the loops their exec runs.
// A step names the window by object name or class; a window still open after the time is
// rejected, so that a missing step fails the test instead of hanging it.
class TModalDriver : public QObject
{
  public:
    using TStep = std::pair<QString, std::function<void(QWidget&)>>;

    explicit TModalDriver(std::vector<TStep> steps, int giveUpMs = 20000)
        : m_steps(std::move(steps)), m_giveUpMs(giveUpMs)
    {
        m_clock.start();
        m_timer.callOnTimeout(this, [this] { Tick(); });
        m_timer.start(20);
    }
    bool Done() const { return m_next == m_steps.size(); }

  private:
    void Tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (m_next < m_steps.size() && modal != m_acted) {
            const QString& wanted = m_steps[m_next].first;
            if (modal->objectName() == wanted || modal->inherits(qPrintable(wanted))) {
                m_acted = modal;
                // Run outside this tick: a window the step opens in turn is answered by the
                // next ticks, which a timer never delivers while its own tick still runs.
                QTimer::singleShot(0, modal, [act = m_steps[m_next++].second, window = QPointer(modal)] {
                    if (window)
                        act(*window);
                });
                return;
            }
        }
        if (m_clock.elapsed() > m_giveUpMs)
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                qWarning("giving up on the modal %s \"%s\"", modal->metaObject()->className(),
                         qPrintable(modal->objectName()));
                dialog->reject();
            }
    }

    std::vector<TStep> m_steps;
    std::size_t m_next = 0;
    QPointer<QWidget> m_acted;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_giveUpMs;
};

inline void ClickButton(QWidget& window, const char* name)
{
    if (auto* button = window.findChild<QPushButton*>(QLatin1String(name)))
        button->click();
}

// An interchange file picked for an import, which the shell reads itself.
class TInterchangeSource : public ILmImportSource
{
  public:
    explicit TInterchangeSource(QString file) : m_file(std::move(file)) {}
    bool IsInterchange() const override { return true; }
    QString FileName() const override { return m_file; }
    bool ReadRecord(TLmImportLogin&) override { return false; }
    QStringList Skipped() const override { return {}; }
    // The test files are UTF-8: their bytes are the text, a mark taken off.
    QByteArray InterchangeText() const override
    {
        QFile in(m_file);
        QByteArray text = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        return text.startsWith("\xEF\xBB\xBF") ? text.sliced(3) : text;
    }

  private:
    QString m_file;
};

// A window as the user sees it, when LM_ROAD_SHOTS names a folder for the pictures.
inline void SaveShot(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("LM_ROAD_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    window.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace lm::test
