#include "platform/ie/MsHtmlParser.h"

#include "platform/ie/WebBrowser.h"

#include <QFile>

#include <gumbo.h>

#include <cstdlib>

namespace lm {

namespace {

// Every block gumbo takes is linked here and freed together at the end: gumbo's own tree
// release recurses once per nesting level, which a deep page would turn into a stack overflow.
class TGumboArena
{
  public:
    TGumboArena() { m_head.Prev = m_head.Next = &m_head; }
    ~TGumboArena()
    {
        for (THeader* h = m_head.Next; h != &m_head;) {
            THeader* next = h->Next;
            std::free(h);
            h = next;
        }
    }
    TGumboArena(const TGumboArena&) = delete;
    TGumboArena& operator=(const TGumboArena&) = delete;

    static void* Allocate(void* arena, size_t size)
    {
        auto* self = static_cast<TGumboArena*>(arena);
        auto* h = static_cast<THeader*>(std::malloc(sizeof(THeader) + size));
        if (!h)
            std::abort(); // gumbo cannot take a failed allocation, and no exception may cross it
        h->Next = self->m_head.Next;
        h->Prev = &self->m_head;
        self->m_head.Next->Prev = h;
        self->m_head.Next = h;
        return h + 1;
    }
    static void Release(void*, void* block)
    {
        if (!block)
            return;
        THeader* h = static_cast<THeader*>(block) - 1;
        h->Prev->Next = h->Next;
        h->Next->Prev = h->Prev;
        std::free(h);
    }

  private:
    struct alignas(std::max_align_t) THeader
    {
        THeader* Prev;
        THeader* Next;
    };
    THeader m_head{};
};

QString FromPiece(const GumboStringPiece& piece)
{
    return QString::fromUtf8(piece.data, qsizetype(piece.length));
}

QString TagNameOf(const GumboElement& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return FromPiece(piece).toLower();
}

// Display and visibility rules of simple selectors (tag, #id, .class and their compounds);
// rules with combinators or pseudo-classes are left out.
void ParseStyleRules(QStringView css, int& order, std::vector<TStyleRule>& rules)
{
    QString text;
    text.reserve(css.size());
    for (qsizetype i = 0; i < css.size(); ++i) {
        if (css[i] == u'/' && i + 1 < css.size() && css[i + 1] == u'*') {
            const qsizetype end = css.indexOf(u"*/", i + 2);
            if (end < 0)
                break;
            i = end + 1;
            continue;
        }
        text += css[i];
    }
    for (QStringView block : QStringView(text).split(u'}')) {
        const qsizetype brace = block.indexOf(u'{');
        if (brace < 0)
            continue;
        TStyleRule decl;
        for (QStringView d : block.mid(brace + 1).split(u';')) {
            const qsizetype colon = d.indexOf(u':');
            if (colon < 0)
                continue;
            const QString property = d.left(colon).trimmed().toString().toLower();
            QString value = d.mid(colon + 1).trimmed().toString().toLower();
            const qsizetype bang = value.indexOf(u'!');
            if (bang >= 0)
                value = value.left(bang).trimmed();
            if (property == u"display")
                decl.Display = value;
            else if (property == u"visibility")
                decl.Visibility = value;
        }
        if (decl.Display.isEmpty() && decl.Visibility.isEmpty())
            continue;
        for (QStringView selector : block.left(brace).split(u',')) {
            selector = selector.trimmed();
            if (selector.isEmpty())
                continue;
            TStyleRule rule = decl;
            bool simple = true;
            qsizetype i = 0;
            auto word = [&]() {
                const qsizetype start = i;
                while (i < selector.size() &&
                       (selector[i].isLetterOrNumber() || selector[i] == u'-' || selector[i] == u'_'))
                    ++i;
                return selector.mid(start, i - start).toString();
            };
            if (i < selector.size() && selector[i] == u'*')
                ++i;
            else
                rule.Tag = word().toLower();
            while (simple && i < selector.size()) {
                const QChar c = selector[i++];
                if (c == u'#')
                    rule.Id = word();
                else if (c == u'.')
                    rule.Classes.push_back(word());
                else
                    simple = false;
            }
            if (!simple)
                continue;
            rule.Specificity =
                (rule.Id.isEmpty() ? 0 : 100) + 10 * int(rule.Classes.size()) + (rule.Tag.isEmpty() ? 0 : 1);
            rule.Order = order++;
            rules.push_back(std::move(rule));
        }
    }
}

} // namespace

// Turns gumbo's tree into the model's, without recursion over the tree; frames recurse once per
// nesting level, which kMaxFrameDepth bounds.
class THtmlTreeBuilder
{
  public:
    THtmlTreeBuilder(IWebBrowser2* browser, const TPageSource& source) : m_browser(browser), m_source(source)
    {
    }

    std::unique_ptr<IHTMLDocument2> Build(const QUrl& url, QByteArrayView html, int depth)
    {
        if (html.size() > m_budget)
            return nullptr;
        m_budget -= html.size();
        auto document = std::make_unique<IHTMLDocument2>(url, m_browser);
        {
            TGumboArena arena;
            GumboOptions options = kGumboDefaultOptions;
            options.allocator = &TGumboArena::Allocate;
            options.deallocator = &TGumboArena::Release;
            options.userdata = &arena;
            options.max_errors = 0;
            GumboOutput* output = gumbo_parse_with_options(&options, html.data(), size_t(html.size()));
            Convert(*document, output->root);
        }
        Finish(*document, depth);
        return document;
    }

  private:
    void Convert(IHTMLDocument2& document, const GumboNode* root)
    {
        struct TItem
        {
            const GumboNode* Node;
            IHTMLElement* Parent;
        };
        std::vector<TItem> stack{{root, nullptr}};
        while (!stack.empty()) {
            const TItem item = stack.back();
            stack.pop_back();
            const GumboNode* node = item.Node;
            if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
                node->type == GUMBO_NODE_CDATA) {
                if (item.Parent)
                    item.Parent->m_content.push_back({nullptr, QString::fromUtf8(node->v.text.text)});
                continue;
            }
            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
                continue;
            const GumboElement& source = node->v.element;
            auto owned = std::make_unique<IHTMLElement>(&document, TagNameOf(source));
            IHTMLElement* element = owned.get();
            document.m_elements.push_back(std::move(owned));
            element->m_sourceIndex = int(document.m_all.size());
            document.m_all.push_back(element);
            element->m_parent = item.Parent;
            if (item.Parent) {
                item.Parent->m_children.push_back(element);
                item.Parent->m_content.push_back({element, {}});
            }
            element->m_attributes.reserve(source.attributes.length);
            for (unsigned i = 0; i < source.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(source.attributes.data[i]);
                element->m_attributes.push_back(
                    {QString::fromUtf8(a->name).toLower(), QString::fromUtf8(a->value)});
            }
            if (source.original_tag.length > 0 && source.original_tag.data[0] == '<')
                element->m_sourceStartTag = FromPiece(source.original_tag);
            for (unsigned i = source.children.length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode*>(source.children.data[i]), element});
        }
    }

    // Initial control state, style rules and frames, once the tree stands.
    void Finish(IHTMLDocument2& document, int depth)
    {
        int order = 0;
        std::vector<IHTMLElement*> frames;
        for (IHTMLElement* e : document.m_all) {
            if (e->IsTag(u"input")) {
                e->m_value = e->RawAttribute(u"value");
                e->m_checked = e->HasAttribute(u"checked");
            } else if (e->IsTag(u"textarea")) {
                for (const auto& c : e->m_content)
                    if (!c.Element)
                        e->m_value += c.Text;
            } else if (e->IsTag(u"option")) {
                e->m_selected = e->HasAttribute(u"selected");
            } else if (e->IsTag(u"style")) {
                ParseStyleRules(RawText(*e), order, document.m_rules);
            } else if (e->IsTag(u"frame") || e->IsTag(u"iframe")) {
                frames.push_back(e);
            }
        }
        for (IHTMLElement* e : document.m_all) {
            if (!e->IsTag(u"select") || e->HasAttribute(u"multiple"))
                continue;
            // A single-choice list shows its first option when the page selects none.
            IHTMLElement* first = nullptr;
            bool any = false;
            for (IHTMLElement* option : e->m_children) {
                if (!option->IsTag(u"option"))
                    continue;
                first = first ? first : option;
                any = any || option->m_selected;
            }
            if (first && !any)
                first->m_selected = true;
        }
        for (IHTMLElement* frame : frames) {
            const QString src = frame->RawAttribute(u"src").trimmed();
            const QUrl url =
                src.isEmpty() ? QUrl(QStringLiteral("about:blank")) : document.URL().resolved(QUrl(src));
            const bool denied =
                !IsSameOrigin(url, document.URL()) && !(m_browser && m_browser->CrossOriginFramesReadable());
            auto window = std::make_unique<IHTMLWindow2>(frame, url, denied);
            if (!denied && depth + 1 <= kMaxFrameDepth) {
                if (url.scheme() == u"about") {
                    window->m_document = Build(document.URL(), QByteArrayView(), depth + 1);
                } else if (m_source) {
                    if (const std::optional<QByteArray> bytes = m_source(url))
                        window->m_document = Build(url, *bytes, depth + 1);
                }
            }
            document.m_frames.push_back(std::move(window));
        }
    }

    static QString RawText(const IHTMLElement& e)
    {
        QString text;
        for (const auto& c : e.m_content)
            if (!c.Element)
                text += c.Text;
        return text;
    }

    IWebBrowser2* m_browser;
    const TPageSource& m_source;
    qint64 m_budget = kMaxPageBytes;
};

TPageSource FilePageSource()
{
    return [](const QUrl& url) -> std::optional<QByteArray> {
        if (!url.isLocalFile())
            return std::nullopt;
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPageBytes)
            return std::nullopt;
        return file.read(kMaxPageBytes + 1);
    };
}

std::unique_ptr<IHTMLDocument2> ParseHTMLDocument(const QUrl& url, QByteArrayView html, IWebBrowser2* browser,
                                                  const TPageSource& source)
{
    THtmlTreeBuilder builder(browser, source);
    return builder.Build(url, html, 0);
}

} // namespace lm
