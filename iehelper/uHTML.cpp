/*
 * Looks up single values in a fill request's JSON texts. The free functions parse their text anew
 * on each call and keep nothing, while TLmHTML parses the fill data once and holds the tree for
 * its getters. Both end in the same string lookup, where an absent or non-string member reads as
 * an empty string, so callers test for emptiness and not for an error.
 */
#include "iehelper/uHTML.h"

#include "foundation/uJSONParser.h"

namespace lm {

namespace {

bool IsOption(const QString& Opt, QByteArrayView name)
{
    const std::unique_ptr<TJSONObject> options = ParseFillObject(Opt);
    const TJSONPair* pair = options ? options->FindPair(name) : nullptr;
    const TJSONValue* value = pair ? pair->ValueNode() : nullptr;
    if (dynamic_cast<const TJSONTrue*>(value))
        return true;
    const auto* text = dynamic_cast<const TJSONString*>(value);
    return text && !dynamic_cast<const TJSONNumber*>(value) && text->Text() == u"true";
}

QString StringMember(const TJSONObject* object, QByteArrayView name)
{
    const TJSONPair* pair = object ? object->FindPair(name) : nullptr;
    const TJSONValue* value = pair ? pair->ValueNode() : nullptr;
    const auto* text = dynamic_cast<const TJSONString*>(value);
    // Numbers are kept out on purpose of the cast: a "title" of 5 reads as empty, not as "5".
    return text && !dynamic_cast<const TJSONNumber*>(value) ? text->Text().toString() : QString();
}

} // namespace

std::unique_ptr<TJSONObject> ParseFillObject(const QString& text)
{
    return ParseJSONObject(text.toUtf8());
}

QString FillTitle(const QString& Ovv)
{
    return StringMember(ParseFillObject(Ovv).get(), "title");
}

QString FillURL(const QString& Ovv)
{
    const std::unique_ptr<TJSONObject> overview = ParseFillObject(Ovv);
    QString url = StringMember(overview.get(), "url");
    if (!url.isEmpty())
        return url;
    const TJSONArray* urls = nullptr;
    const TJSONObject* first = nullptr;
    if (overview && GetJSONArray(overview.get(), "URLs", urls) && GetJSONArrayObject(urls, 0, first))
        url = StringMember(first, "u");
    return url;
}

bool FillAutosubmit(const QString& Opt)
{
    return IsOption(Opt, "autosubmit");
}

bool FillNavigate(const QString& Opt)
{
    return IsOption(Opt, "navigate");
}

bool FillNewTab(const QString& Opt)
{
    return IsOption(Opt, "newtab");
}

TLmHTML::TLmHTML(const ISecureStringA& Dec) : FDecrypted(ParseJSONObjectSecure(Dec)) {}

QString TLmHTML::Member(const char* name) const
{
    QString value = StringMember(ReadJSONObject(FDecrypted.get(), "htmlForm"), name);
    // An empty member of "htmlForm" counts as absent, so a top-level "htmlID" of "f1" still shows
    // through an "htmlForm" whose own "htmlID" is "".
    if (value.isEmpty())
        value = StringMember(FDecrypted.get(), name);
    return value;
}

} // namespace lm
