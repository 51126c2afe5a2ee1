/*
 * Holds the split-tunnel choice, converts it to and from its stored JSON, and words it for the
 * user. Reading is lenient: a missing or wrongly typed field becomes an empty list or the mode
 * "all", so a damaged record still loads. The packages and processes lists are the current choice,
 * while storedSelections keeps lists under a mode's name. name() and parseSplitTunnelMode() have
 * to stay in step, because the text of one is what the other reads back.
 */
#include "domain/split_tunnel/split_tunnel_config.h"

#include "build_settings.h"

namespace tovar {

// These texts are written to storage and also serve as keys in storedSelections, so changing one
// would orphan existing records.
QString name(SplitTunnelMode m) {
    switch (m) {
    case SplitTunnelMode::all: return QStringLiteral("all");
    case SplitTunnelMode::allowOnly: return QStringLiteral("allowOnly");
    case SplitTunnelMode::exclude: return QStringLiteral("exclude");
    }
    return QStringLiteral("all");
}

// The comparison is exact and everything unknown becomes "all"; "allowonly", for example, is not
// recognised.
SplitTunnelMode parseSplitTunnelMode(const QString& s) {
    if (s == QLatin1String("allowOnly")) return SplitTunnelMode::allowOnly;
    if (s == QLatin1String("exclude")) return SplitTunnelMode::exclude;
    return SplitTunnelMode::all;
}

QString label(SplitTunnelMode m) {
    switch (m) {
    case SplitTunnelMode::all: return QStringLiteral("전체 사용");
    case SplitTunnelMode::allowOnly: return QStringLiteral("선택 앱만 VPN");
    case SplitTunnelMode::exclude: return QStringLiteral("선택 앱 VPN 제외");
    }
    return {};
}

namespace {

// A null becomes empty text, which strings() then drops. Other non-string values are kept as their
// JSON text, so the number 7 turns into "7".
QString textOf(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return fromStd(v.get<std::string>());
    return dumpJsonQ(v);
}

Json toArray(const QStringList& list) {
    Json a = Json::array();
    for (const auto& s : list) a.push_back(toStd(s));
    return a;
}

}  // namespace

// Only empty entries are removed. Blanks and duplicates stay as stored and are handled where the
// lists are used, as in SingBoxConfigBuilder::clean().
QStringList SplitTunnelConfig::strings(const Json& value) {
    QStringList out;
    if (!value.is_array()) return out;
    for (const auto& e : value) {
        QString s = textOf(e);
        if (!s.isEmpty()) out << s;
    }
    return out;
}

SplitTunnelConfig SplitTunnelConfig::fromJson(const Json& json) {
    SplitTunnelConfig c;
    if (!json.is_object()) return c;
    // Returns a copy, or null when the key is absent, so the callers below need no separate check
    // for missing fields.
    auto field = [&json](const char* key) -> Json {
        auto it = json.find(key);
        return it == json.end() ? Json() : *it;
    };
    Json mode = field("mode");
    c.mode = mode.is_string() ? parseSplitTunnelMode(fromStd(mode.get<std::string>())) : SplitTunnelMode::all;

    Json selections = field("selections");
    if (selections.is_object()) {
        for (auto it = selections.begin(); it != selections.end(); ++it) {
            // One malformed selection is skipped without losing the others.
            if (!it.value().is_object()) continue;
            const Json& sel = it.value();
            SplitSelection s;
            // The contains() test is required: sel is const, and reading a missing key with [] on
            // a const object is undefined.
            s.packages = strings(sel.contains("packages") ? sel["packages"] : Json());
            s.processes = strings(sel.contains("processes") ? sel["processes"] : Json());
            c.storedSelections.insert(fromStd(it.key()), s);
        }
    }
    c.packages = strings(field("packages"));
    c.processes = strings(field("processes"));
    // Records written before selections were kept still restore their choice.
    if (c.storedSelections.isEmpty() && c.mode != SplitTunnelMode::all)
        c.storedSelections.insert(name(c.mode), SplitSelection{c.packages, c.processes});
    c.bypassDomains = strings(field("bypass_domains"));
    return c;
}

// Writes the same keys that fromJson() reads; a key changed on one side only would silently load
// as empty.
Json SplitTunnelConfig::toJson() const {
    Json j = Json::object();
    j["mode"] = toStd(name(mode));
    j["packages"] = toArray(packages);
    j["processes"] = toArray(processes);
    j["bypass_domains"] = toArray(bypassDomains);
    // Created as an object up front, so having no selections is stored as {} and not as null.
    Json sel = Json::object();
    for (auto it = storedSelections.begin(); it != storedSelections.end(); ++it) {
        Json s = Json::object();
        s["packages"] = toArray(it.value().packages);
        s["processes"] = toArray(it.value().processes);
        sel[toStd(it.key())] = std::move(s);
    }
    j["selections"] = std::move(sel);
    return j;
}

// An unset field keeps the current value, while a set but empty list clears it. Nothing is linked:
// new packages do not update storedSelections, so a caller that wants both must pass both.
SplitTunnelConfig SplitTunnelConfig::copyWith(const Changes& ch) const {
    SplitTunnelConfig c = *this;
    if (ch.mode) c.mode = *ch.mode;
    if (ch.packages) c.packages = *ch.packages;
    if (ch.processes) c.processes = *ch.processes;
    if (ch.bypassDomains) c.bypassDomains = *ch.bypassDomains;
    if (ch.storedSelections) c.storedSelections = *ch.storedSelections;
    return c;
}

const QStringList& kestoPassSeedPackages() {
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    // One entry comes from the build settings.
    static const QStringList list{
        QStringLiteral("com.tencent.mm"),
        QStringLiteral("com.tencent.mobileqq"),
        QStringLiteral("com.tencent.tim"),
        QStringLiteral("com.tencent.mtt"),
        QStringLiteral("com.tencent.qqlive"),
        QStringLiteral("com.tencent.qqmusic"),
        QStringLiteral("com.tencent.wework"),
        QStringLiteral("com.tencent.ig"),
        QStringLiteral("com.taobao.taobao"),
        QStringLiteral("com.taobao.idlefish"),
        QStringLiteral("com.tmall.wireless"),
        QStringLiteral("com.alibaba.wireless"),
        QStringLiteral("com.alibaba.android.rimet"),
        QStringLiteral("com.eg.android.AlipayGphone"),
        QStringLiteral("com.alipay.mobile.wallet"),
        QStringLiteral("com.unionpay"),
        QStringLiteral("com.jingdong.app.mall"),
        QStringLiteral("com.xingin.xhs"),
        QStringLiteral("com.ss.android.ugc.aweme"),
        QStringLiteral("com.ss.android.ugc.aweme.lite"),
        QStringLiteral("com.ss.android.article.news"),
        QStringLiteral("com.ss.android.ugc.live"),
        QStringLiteral("com.smile.gifmaker"),
        QStringLiteral("com.kuaishou.nebula"),
        QStringLiteral("tv.danmaku.bili"),
        QStringLiteral("com.netease.cloudmusic"),
        QStringLiteral("com.sina.weibo"),
        QStringLiteral("com.baidu.BaiduMap"),
        QStringLiteral("com.autonavi.minimap"),
        QStringLiteral("com.sdu.didi.psnger"),
        QStringLiteral("me.ele"),
        QStringLiteral("ctrip.android.view"),
        QStringLiteral("com.p1.mobile.putong"),
        QStringLiteral("com.hpbr.bosszhipin"),
        QStringLiteral("com.achievo.vipshop"),
        QStringLiteral("com.icbc"),
        QString::fromUtf8(settings::kSeedBankPackage),
        QStringLiteral("com.hexin.plat.android"),
        QStringLiteral("com.gotokeep.keep"),
        QStringLiteral("com.dragon.read"),
    };
    return list;
}

QString kestoPassSummaryText(const SplitTunnelConfig& c) {
    const qsizetype n = c.packages.size() + c.processes.size();
    // Tested before the count, because lists may still be filled while the mode is "all" and have
    // no effect then.
    if (c.mode == SplitTunnelMode::all) return QStringLiteral("전체 트래픽이 VPN을 통과합니다");
    if (n == 0) return label(c.mode) + QStringLiteral(" · 선택 없음");
    if (c.mode == SplitTunnelMode::exclude) {
        // The special wording needs every seed package to be present; extra packages do not
        // prevent it. Removing a single seed switches to the general text below.
        bool allSeeds = true;
        for (const auto& p : kestoPassSeedPackages())
            if (!c.packages.contains(p)) {
                allSeeds = false;
                break;
            }
        if (allSeeds)
            return QStringLiteral("선택 앱 VPN 제외 · 중국 앱 %1개 직접 접속").arg(c.packages.size());
        return QStringLiteral("VPN 제외 앱 %1개 · 직접 연결").arg(n);
    }
    return QStringLiteral("선택 앱만 VPN · %1개 앱").arg(n);
}

QString kestoPassSummary(const SplitTunnelConfig& c, bool changedSinceConnect) {
    QString text = kestoPassSummaryText(c);
    // The prefix tells the user that the running connection still uses the earlier choice.
    return changedSinceConnect ? QStringLiteral("재연결 필요 · ") + text : text;
}

}  // namespace tovar
