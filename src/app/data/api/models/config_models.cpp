/*
 * Reads the bypass lists and support contacts from service answers. Both fromJson methods fold the
 * envelope in first, then accept several key spellings, with the earlier one winning. Missing
 * lists come out empty and missing contacts as none.
 */
#include "data/api/models/config_models.h"

#include "data/api/json_utils.h"

#include <QRegularExpression>

namespace tovar {

using namespace json_utils;

QStringList BypassLists::stringList(const Json& v) {
    QStringList out;
    if (v.is_array()) {
        // Elements go through asString, so numbers are kept as text while nulls, blanks and nested
        // values drop out.
        for (const Json& e : v)
            if (auto s = asString(e)) out.append(*s);
    } else if (v.is_string()) {
        static const QRegularExpression kSeparators(QStringLiteral("[,\\s]+"));
        const auto pieces = QString::fromUtf8(v.get_ref<const std::string&>()).split(kSeparators);
        // Splitting leaves an empty piece at a leading or trailing separator: ", a.com b.com"
        // gives "", "a.com" and "b.com", and the first is skipped.
        for (const QString& p : pieces)
            if (const QString t = p.trimmed(); !t.isEmpty()) out.append(t);
    }
    return out;
}

BypassLists BypassLists::fromJson(const Json& r) {
    const Json m = unwrap(r);
    BypassLists b;
    b.domains = stringList(firstPresent(m, {"bypass_lists_domains", "domains"}));
    b.packages = stringList(firstPresent(m, {"bypass_lists_packages", "bypass_packages", "packages"}));
    return b;
}

SupportInfo SupportInfo::fromJson(const Json& r) {
    const Json m = unwrap(r);
    SupportInfo s;
    s.title = asString(firstPresent(m, {"title", "support_title"}));
    s.message = asString(firstPresent(m, {"message", "description", "support_message"}));
    s.email = asString(firstPresent(m, {"email", "support_email"}));
    s.kakao = asString(firstPresent(m, {"kakao", "kakao_channel"}));
    s.wechat = asString(firstPresent(m, {"wechat", "wechat_id"}));
    return s;
}

QString SavedCredentials::toString() const { return QStringLiteral("SavedCredentials(") + username + QStringLiteral(", ***)"); }

}  // namespace tovar
