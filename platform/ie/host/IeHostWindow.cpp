/*
 * Shows web pages as plain Qt forms in tabs that helper objects can watch. A navigation goes
 * through the tab's browser, whose NavigateRequested callback queues Open; the bytes go to Loaded,
 * which has them parsed into a document, and Rebuild makes widgets for its controls. From then on
 * m_bindings ties the two sides: widget signals write the user's edits into the elements, and a
 * timer calls Refresh to copy the elements back. The widgets' handlers hold bare element pointers,
 * so they must be gone before the document is replaced.
 */
#include "platform/ie/host/IeHostWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolBar>
#include <QVBoxLayout>

#include <map>
#include <utility>

namespace lm {

namespace {

constexpr int kFetchTimeoutMs = 15000;

// A nameless control goes by its id. The result serves as label and object name: a text input with
// only the id user becomes edtuser.
QString ControlName(IHTMLElement* e)
{
    const QString name = e->name();
    return name.isEmpty() ? e->RawAttribute(u"id") : name;
}

bool IsButton(IHTMLElement* e)
{
    if (e->IsTag(u"button"))
        return true;
    const QString t = e->type();
    return e->IsTag(u"input") && (t == u"submit" || t == u"button" || t == u"reset" || t == u"image");
}

// Reads a reply whole, refusing one above the page bound.
QNetworkReply* Request(QNetworkAccessManager* network, const TNavigateRequest& request)
{
    QNetworkRequest req{QUrl(request.URL)};
    // A form posted without fields has no data, so a Content-Type among the headers also marks a
    // post.
    const bool post =
        !request.PostData.isEmpty() || request.Headers.contains(u"Content-Type", Qt::CaseInsensitive);
    if (post)
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    QNetworkReply* reply = post ? network->post(req, request.PostData) : network->get(req);
    // The abort ends the reply with an error and still emits finished, so Open shows an empty page
    // and Fetch gives nothing. A reply of exactly 16777216 bytes passes.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxPageBytes)
            reply->abort();
    });
    return reply;
}

} // namespace

TBrowserTab::TBrowserTab(QNetworkAccessManager* network, QWidget* parent)
    : QWidget(parent), m_network(network)
{
    setAttribute(Qt::WA_NativeWindow);
    setObjectName(QStringLiteral("tabBrowser"));
    auto* layout = new QVBoxLayout(this);
    auto* address = new QLabel(this);
    address->setObjectName(QStringLiteral("lblAddress"));
    layout->addWidget(address);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrPage"));
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);

    m_browser.NavigateRequested = [this](const TNavigateRequest& request) {
        if (request.Flags & navOpenInNewTab) {
            if (OnNewTab)
                OnNewTab(request.URL);
            return;
        }
        // Never inside the caller: a page's own submit must not replace the page under it.
        QTimer::singleShot(0, this, [this, request] { Open(request); });
    };
    m_browser.NavigateComplete2 = [address](const QString& url) { address->setText(url); };
    connect(&m_refresh, &QTimer::timeout, this, [this] { Refresh(); });
    // Polls five times a second, which is how values a helper writes into the document reach the
    // widgets.
    m_refresh.start(200);
}

TBrowserTab::~TBrowserTab()
{
    // The helpers leave before the browser they watch.
    for (const auto& helper : std::exchange(m_helpers, {}))
        helper->SetSite(nullptr);
    // A helper may still hold the site, so it must stop pointing at m_browser, which is destroyed
    // with the tab.
    if (m_site)
        m_site->Detach();
}

void TBrowserTab::AttachHelpers(const TBrowserHelpers& helpers, TBrowserTabRegistry* tabs)
{
    m_site = new TBrowserSite(&m_browser, tabs);
    for (const THelperClass& helper : helpers.Objects) {
        auto object = helper.Server->CreateObject(helper.Clsid).As<IObjectWithSite>(IID_IObjectWithSite);
        // Only helpers that accept the site are kept, so only those get SetSite(nullptr) when the
        // tab goes.
        if (object && SUCCEEDED(object->SetSite(static_cast<IServiceProvider*>(m_site.Get()))))
            m_helpers.push_back(object);
    }
}

void TBrowserTab::Open(const TNavigateRequest& request)
{
    // Numbers the loads so that a late reply cannot replace a newer page: if load 1 is still
    // fetching when a second Open raises m_loads to 2, reply 1 finds 1 != 2 and is dropped. Local
    // pages count too.
    const int load = ++m_loads;
    const QUrl url(request.URL);
    if (url.isLocalFile() || url.scheme() == u"about") {
        // An about address gives an empty page, and a file that cannot be read is shown the same
        // way.
        const std::optional<QByteArray> bytes =
            url.scheme() == u"about" ? std::optional<QByteArray>(QByteArray()) : FilePageSource()(url);
        Loaded(url, bytes.value_or(QByteArray()));
        return;
    }
    QNetworkReply* reply = Request(m_network, request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, load] {
        reply->deleteLater();
        if (load != m_loads)
            return;
        // After a redirect the reply's address differs from the requested one; the page must carry
        // the final one, since frames are matched against its origin.
        Loaded(reply->url(), reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray());
    });
}

// Makes its caller wait for a frame's bytes but keeps events running, so timers and clicks are
// handled while LoadPage is still at work. Gives nullopt on a network error, after 15 seconds, or
// for a scheme other than file, http and https.
std::optional<QByteArray> TBrowserTab::Fetch(const QUrl& url)
{
    if (url.isLocalFile())
        return FilePageSource()(url);
    if (url.scheme() != u"http" && url.scheme() != u"https")
        return std::nullopt;
    QNetworkReply* reply = Request(m_network, TNavigateRequest{url.toString(), 0, {}, {}, false});
    QEventLoop loop;
    QTimer::singleShot(kFetchTimeoutMs, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    std::optional<QByteArray> bytes;
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
        bytes = reply->readAll();
    else
        reply->abort();
    reply->deleteLater();
    return bytes;
}

void TBrowserTab::Loaded(const QUrl& url, const QByteArray& html)
{
    // Bindings and widgets point into the old document, which LoadPage destroys, so both go first.
    // The refresh timer can also fire while frames are being fetched, and must find no bindings
    // then.
    m_bindings.clear();
    delete m_page;
    m_page = nullptr;
    m_browser.LoadPage(url, html, [this](const QUrl& frameUrl) { return Fetch(frameUrl); });
    Rebuild();
}

void TBrowserTab::Rebuild()
{
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("scrPage"));
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("pnlPage"));
    auto* layout = new QVBoxLayout(m_page);
    IHTMLDocument2* document = m_browser.TopDocument();
    // The address stands in when no title element has text.
    QString title = m_browser.LocationURL();
    if (document) {
        for (IHTMLElement* e : document->all())
            if (e->IsTag(u"title") && !e->innerText().isEmpty()) {
                title = e->innerText();
                break;
            }
        AddControls(document, m_page, 0);
    } else {
        layout->addWidget(new QLabel(tr("This page could not be shown."), m_page));
    }
    layout->addStretch(1);
    scroll->setWidget(m_page);
    if (OnTitle)
        OnTitle(title);
    // The first edit takes the keyboard, as a browser puts it in the first field.
    for (const TBinding& b : m_bindings)
        if (qobject_cast<QLineEdit*>(b.Widget.data())) {
            b.Widget->setFocus();
            break;
        }
}

void TBrowserTab::AddControls(IHTMLDocument2* document, QWidget* page, int depth)
{
    auto* pageLayout = static_cast<QVBoxLayout*>(page->layout());
    // One box per form and document, made when its first visible control turns up, so a form with
    // only hidden inputs gets none. Controls outside any form share the null key and the caption
    // Page.
    std::map<IHTMLElement*, QFormLayout*> groups;
    auto groupOf = [&](IHTMLElement* form) {
        auto it = groups.find(form);
        if (it != groups.end())
            return it->second;
        QString caption = tr("Page");
        if (form) {
            const QString name = form->name().isEmpty() ? form->RawAttribute(u"id") : form->name();
            caption = tr("Form %1").arg(name.isEmpty() ? form->action() : name);
        }
        if (document != m_browser.TopDocument())
            caption += tr(" (frame %1)").arg(document->url());
        auto* box = new QGroupBox(caption, page);
        auto* form_layout = new QFormLayout(box);
        pageLayout->addWidget(box);
        groups[form] = form_layout;
        return form_layout;
    };
    for (IHTMLElement* e : document->all()) {
        if (!(e->IsTag(u"input") || e->IsTag(u"select") || e->IsTag(u"textarea") || e->IsTag(u"button")))
            continue;
        if (e->IsTag(u"input") && e->type() == u"hidden")
            continue;
        IHTMLElement* form = e->form();
        QFormLayout* group = groupOf(form);
        QWidget* parent = group->parentWidget();
        const QString name = ControlName(e);
        QWidget* widget = nullptr;
        const QString type = e->type();
        if (IsButton(e)) {
            QString text = e->IsTag(u"button") ? e->innerText() : e->value();
            if (text.isEmpty())
                text = tr("Submit");
            auto* button = new QPushButton(text, parent);
            const bool submits = type == u"submit" || type == u"image";
            connect(button, &QPushButton::clicked, this, [form, submits] {
                if (form && submits)
                    form->submit();
            });
            group->addRow(button);
            widget = button;
            button->setObjectName(QStringLiteral("btn") + (name.isEmpty() ? text : name));
            // Without a native window of its own the button would be drawn in its parent's, with
            // nothing separate to carry the X11 name.
            button->setAttribute(Qt::WA_NativeWindow);
            SetX11Name(button, text);
        } else if (type == u"checkbox" || type == u"radio") {
            QAbstractButton* box = type == u"checkbox"
                                       ? static_cast<QAbstractButton*>(new QCheckBox(name, parent))
                                       : new QRadioButton(name, parent);
            // Radio buttons with one parent exclude each other by default, so two differently
            // named sets in a form would clash, and the checked one would refuse to be cleared by
            // Refresh. The elements hold the state instead.
            box->setAutoExclusive(false);
            connect(box, &QAbstractButton::toggled, this, [e](bool on) { e->setChecked(on); });
            group->addRow(box);
            widget = box;
        } else if (e->IsTag(u"select")) {
            auto* combo = new QComboBox(parent);
            std::vector<IHTMLElement*> options;
            // Position in options equals the combo's index, and Refresh counts the option children
            // the same way; change both together.
            for (IHTMLElement* option : e->children())
                if (option->IsTag(u"option")) {
                    combo->addItem(option->innerText());
                    options.push_back(option);
                }
            // Connected only after the items are in: adding the first item makes it current, and
            // that signal would overwrite the page's own selection.
            connect(combo, &QComboBox::currentIndexChanged, this, [options](int i) {
                if (i >= 0 && size_t(i) < options.size())
                    options[size_t(i)]->setSelected(true);
            });
            group->addRow(name, combo);
            widget = combo;
        } else if (e->IsTag(u"textarea")) {
            auto* edit = new QPlainTextEdit(parent);
            connect(edit, &QPlainTextEdit::textChanged, this,
                    [e, edit] { e->setValue(edit->toPlainText()); });
            group->addRow(name, edit);
            widget = edit;
        } else {
            auto* edit = new QLineEdit(parent);
            if (type == u"password")
                edit->setEchoMode(QLineEdit::Password);
            // textEdited reports typing only, not text set by the program.
            connect(edit, &QLineEdit::textEdited, this, [e](const QString& text) { e->setValue(text); });
            // Enter in a field submits its form, as in a browser.
            connect(edit, &QLineEdit::returnPressed, this, [form] {
                if (form)
                    form->submit();
            });
            group->addRow(name, edit);
            widget = edit;
            edit->setAttribute(Qt::WA_NativeWindow);
            SetX11Name(edit, name);
        }
        if (widget->objectName().isEmpty())
            widget->setObjectName(QStringLiteral("edt") + name);
        widget->setEnabled(!e->disabled());
        m_bindings.push_back({e, widget});
    }
    // The top document has depth 0, so with a bound of 8 frames at depth 8 still show their
    // controls, but frames inside those do not. This return skips Refresh, which the outer calls
    // still run at their end over all bindings.
    if (depth >= kMaxFrameDepth)
        return;
    for (IHTMLWindow2* frame : document->frames()) {
        try {
            if (IHTMLDocument2* inner = frame->document())
                AddControls(inner, page, depth + 1);
        } catch (const EOleError&) {
            pageLayout->addWidget(
                new QLabel(tr("A frame of another site: %1").arg(frame->URL().toString()), page));
        }
    }
    Refresh();
}

// What the model changed (a fill, a script) shows in the edits.
void TBrowserTab::Refresh()
{
    for (const TBinding& b : m_bindings) {
        QWidget* w = b.Widget.data();
        if (!w)
            continue;
        // Otherwise a value copied from the element would fire the widget's change signal and be
        // written straight back.
        const QSignalBlocker block(w);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // Setting text moves the cursor and clears the undo history, so it is done only on a
            // difference. After a keystroke the element already holds the new text and nothing
            // happens.
            if (edit->text() != b.Element->value())
                edit->setText(b.Element->value());
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
            if (text->toPlainText() != b.Element->value())
                text->setPlainText(b.Element->value());
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            box->setChecked(b.Element->checked());
        } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            radio->setChecked(b.Element->checked());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            int index = 0;
            for (IHTMLElement* option : b.Element->children()) {
                if (!option->IsTag(u"option"))
                    continue;
                if (option->selected() && combo->currentIndex() != index)
                    combo->setCurrentIndex(index);
                ++index;
            }
        }
    }
}

TBrowserFrame::TBrowserFrame(const TBrowserHelpers* helpers, bool protectedMode) : m_helpers(helpers)
{
    setObjectName(QStringLiteral("IEFrame"));
    setWindowTitle(tr("Browser"));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabsPages"));
    setCentralWidget(m_tabs);
    resize(800, 600);
    SetX11Class(this, "IEFrame");
    m_registry = new TBrowserTabRegistry(
        [this](HWND frame) -> IWebBrowserApp* {
            TBrowserTab* tab = CurrentTab();
            // Another frame's window, or a frame without tabs, gives null, which GetVisibleTab
            // turns into E_FAIL. Only the low 32 bits of the id are compared, because that is what
            // an HWND here is made from.
            if (frame.Value() != std::uint32_t(winId()) || !tab)
                return nullptr;
            return tab->Site();
        },
        protectedMode);
    AddButtons();
}

TBrowserFrame::~TBrowserFrame()
{
    for (const auto& object : std::exchange(m_buttonObjects, {}))
        if (auto site = object.As<IObjectWithSite>(IID_IObjectWithSite))
            site->SetSite(nullptr);
    // Helpers may hold the registry longer than the frame lives; Close drops the callback that
    // captured this frame before its tabs start to go.
    m_registry->Close();
    // The tabs, and with them their helpers, go while the libraries are still loaded.
    while (m_tabs->count())
        delete m_tabs->widget(0);
}

TBrowserTab* TBrowserFrame::CurrentTab() const
{
    return static_cast<TBrowserTab*>(m_tabs->currentWidget());
}

void TBrowserFrame::AddButtons()
{
    if (!m_helpers || m_helpers->Buttons.empty())
        return;
    QToolBar* bar = addToolBar(tr("Commands"));
    bar->setObjectName(QStringLiteral("tbCommands"));
    // One slot per button at the same index, empty until the first click makes the object. If that
    // fails the slot stays empty and the next click tries again.
    m_buttonObjects.resize(m_helpers->Buttons.size());
    for (size_t i = 0; i < m_helpers->Buttons.size(); ++i) {
        const TToolbarButton& button = m_helpers->Buttons[i];
        QAction* action = bar->addAction(button.Icon, button.Text);
        action->setObjectName(QStringLiteral("actExtension%1").arg(i));
        connect(action, &QAction::triggered, this, [this, i] { ButtonClicked(i); });
        if (QWidget* widget = bar->widgetForAction(action)) {
            widget->setAttribute(Qt::WA_NativeWindow);
            SetX11Name(widget, button.Text);
        }
    }
}

// The button object reads its site when clicked: the visible tab's.
void TBrowserFrame::ButtonClicked(size_t index)
{
    const TToolbarButton& button = m_helpers->Buttons[index];
    ComPtr<IUnknown>& object = m_buttonObjects[index];
    if (!object)
        object = button.Server->CreateObject(button.Clsid);
    TBrowserTab* tab = CurrentTab();
    auto site = object.As<IObjectWithSite>(IID_IObjectWithSite);
    auto command = object.As<IOleCommandTarget>(IID_IOleCommandTarget);
    if (!site || !command || !tab || !tab->Site())
        return;
    site->SetSite(static_cast<IServiceProvider*>(tab->Site()));
    command->Exec(nullptr, 0, 0);
}

TBrowserTab* TBrowserFrame::AddTab(const QString& url)
{
    auto* tab = new TBrowserTab(&m_network, m_tabs);
    const int index = m_tabs->addTab(tab, url);
    m_tabs->setCurrentIndex(index);
    tab->OnNewTab = [this](const QString& next) { AddTab(next); };
    tab->OnTitle = [this, tab](const QString& title) {
        const int at = m_tabs->indexOf(tab);
        // The index is looked up at each call, since tabs may have moved, and is -1 for a tab no
        // longer in the widget.
        if (at >= 0)
            m_tabs->setTabText(at, title);
        if (m_tabs->currentWidget() == tab)
            setWindowTitle(title);
    };
    SetX11Class(tab, "Frame Tab");
    // The order matters: a helper may ask for the tab's window as soon as it gets its site, and
    // must be attached before Navigate to see the first BeforeNavigate2. The fetch itself is
    // queued, so AddTab returns before the page is loaded.
    tab->Browser().SetWindows(quint64(winId()), quint64(tab->winId()));
    if (m_helpers)
        tab->AttachHelpers(*m_helpers, m_registry.Get());
    tab->Browser().Navigate(url);
    return tab;
}

} // namespace lm
