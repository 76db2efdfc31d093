// Labels and static texts that show a web address as a link: hot-light colour, hand cursor,
// underlined under the mouse, shortened to fit and shortened again after a resize; a click
// opens it.
#pragma once

#include <QLabel>

#include <functional>

namespace lm {

// What the two link controls share: the link state and its look.
class TLinkLabel : public QLabel
{
    Q_OBJECT
  public:
    explicit TLinkLabel(QWidget* parent = nullptr);

    QString Link() const { return m_link; }
    // Nothing when unchanged. A link text (IsLinkText) shows as a link; any other text as it is.
    void SetLink(const QString& text);
    bool ShowsLink() const { return m_showsLink; }

  protected:
    // Opens the link; what a click on a shown link does.
    virtual void OpenLink() = 0;
    virtual void LinkShown(bool shown) { Q_UNUSED(shown); }

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void Shorten();
    void SetUnderline(bool on);

    QString m_link;
    bool m_showsLink = false;
};

class TLabel : public TLinkLabel
{
    Q_OBJECT
  public:
    using TLinkLabel::TLinkLabel;

    // May change the address before it opens.
    std::function<void(TLabel* sender, QString& link)> OnOpenLink;
    // Opens the address the handler leaves, through the program's link opener.
    void OpenLink() override;
};

// Opaque while it shows a link, transparent otherwise; opens Link directly.
class TStaticText : public TLinkLabel
{
    Q_OBJECT
  public:
    explicit TStaticText(QWidget* parent = nullptr);
    void OpenLink() override;

  protected:
    void LinkShown(bool shown) override;
};

} // namespace lm
