/*
 * Supplies the Korean wording of the support and app check pages. The FAQ is one shared list that
 * faqRows() converts for QML; the other functions build a label or message from their arguments
 * alone, so the same input gives the same text and the caller has to ask again when its state
 * changes.
 */
#include "ui/support/support_texts.h"

#include <QVariantMap>

namespace tovar {

const QList<FaqItem>& SupportTexts::faq() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The answers spell out menu paths and times such as 3초 and 30초 as plain text; a change
    // to those elsewhere has to be carried over by hand.
    static const QList<FaqItem> items{
        {QStringLiteral("연결 방식(자동 · UDP · TCP)은 무엇인가요?"),
         QStringLiteral("PRX 서버는 UDP(Hysteria2)와 TCP(VLESS) 두 갈래로 접속할 수 있습니다.\n자동은 UDP를 먼저 시도하고 "
                        "3초 안에 붙지 않으면 같은 위치의 TCP 서버로 넘어갑니다. 중국 이동통신망처럼 UDP가 막힌 곳에서는 "
                        "TCP를 선택하세요.")},
        {QStringLiteral("중국에서 특정 사이트가 안 열릴 때"),
         QStringLiteral("1) 서버 목록에서 다른 지역(싱가포르 · 홍콩)을 골라 다시 연결해 보세요.\n2) 설정 → PRX 연결 방식을 "
                        "TCP로 바꿔 보세요.\n3) 케스토패스에서 해당 앱이 \"VPN 제외 앱\"에 들어가 있으면 VPN을 타지 "
                        "않습니다. 제외 목록에서 빼 주세요.")},
        {QStringLiteral("케스토패스(위챗 · 알리페이 제외) 설정법"),
         QStringLiteral("케스토패스 → 선택 앱 VPN 제외 를 고르고, 위챗 · 알리페이 · 타오바오 등 중국 앱을 체크하세요. 체크한 "
                        "앱은 VPN을 통과하지 않아 중국 현지 속도로 동작하고, 나머지 앱(인스타그램 · 유튜브 · 구글)만 VPN을 "
                        "사용합니다.")},
        {QStringLiteral("동시 접속 기기 초과 시 해결 방법"),
         QStringLiteral("계정 → 내 기기 관리 에서 이전에 접속한 기기를 강제 종료하면 바로 사용할 수 있습니다. 기기 교체 후 "
                        "예전 폰을 로그아웃하지 않았을 때 자주 발생합니다.")},
        {QStringLiteral("연결은 됐는데 느리거나 인터넷이 잘 안 돼요"),
         QStringLiteral("서버 목록에서 상태가 \"쾌적\"인 서버를 고르고, 접속자가 적은 서버를 선택해 보세요. 설정에서 PRX "
                        "연결 방식을 자동으로 두면 UDP가 막혔을 때 TCP로 자동 전환됩니다.")},
        {QStringLiteral("Wi-Fi와 모바일 데이터를 오가면 연결이 끊기나요?"),
         QStringLiteral("설정 → 화면 꺼짐 시 절전 방지 를 켜 두면 백그라운드에서 연결이 유지됩니다. 네트워크가 바뀌면 "
                        "자동으로 다시 연결되며, 끊긴 채로 30초가 지나면 서버 자동 연결이 켜져 있을 때 다른 서버로 "
                        "넘어갑니다.")},
        {QStringLiteral("문의할 때 무엇을 보내면 되나요?"),
         QStringLiteral("고객지원 → 앱 체크 로 진단한 뒤 \"내용 복사\"를 눌러 결과를 함께 보내 주세요. 기기 ID, 앱 버전, "
                        "선택한 서버, DNS 조회 결과가 한 번에 전달됩니다.")},
    };
    return items;
}

QVariantList SupportTexts::faqRows() {
    QVariantList out;
    // The map keys are the names QML reads, so they must change together with the delegates.
    for (const FaqItem& f : faq())
        out << QVariantMap{{QStringLiteral("question"), f.question}, {QStringLiteral("answer"), f.answer}};
    return out;
}

QString SupportTexts::accountName(const QString& username) {
    // Trimmed first, so a name of spaces counts as not signed in.
    const QString name = username.trimmed();
    return name.isEmpty() ? QStringLiteral("로그인하지 않음") : name;
}

QString SupportTexts::contactId(const std::optional<QString>& fromService, const QString& brandDefault) {
    // Blank counts as not sent: " abc " gives "abc", while "  " falls through to the brand's id.
    // The result is empty when that is blank too.
    if (fromService && !fromService->trimmed().isEmpty()) return fromService->trimmed();
    return brandDefault.trimmed();
}

QString SupportTexts::kakaoLabel() { return QStringLiteral("카카오톡 고객센터 아이디"); }

QString SupportTexts::wechatLabel() { return QStringLiteral("위챗 아이디"); }

QString SupportTexts::wechatButtonLabel(const QString& wechatId) {
    return QStringLiteral("위챗 아이디 복사 (") + wechatId + QLatin1Char(')');
}

QString SupportTexts::copiedMessage(const QString& label, const QString& id) {
    // The label and id are joined with a space: "위챗 아이디" and "abc" give "위챗 아이디 abc 를 복사했습니다."
    return label + QLatin1Char(' ') + id + QStringLiteral(" 를 복사했습니다.");
}

QString SupportTexts::footer(const QString& appVersion, const QString& productName) {
    const QString v = appVersion.trimmed();
    // "2.3" with product "X" gives "v2.3 · X"; a blank version shows as v1.0.0. The v is added
    // here, so the version must come without one.
    return QStringLiteral("v") + (v.isEmpty() ? QStringLiteral("1.0.0") : v) + QStringLiteral(" · ") + productName;
}

QString SupportTexts::diagnoseButtonLabel(bool diagnosing) {
    return diagnosing ? QStringLiteral("진단 중…") : QStringLiteral("진단하기");
}

QString SupportTexts::diagnosticsPlaceholder(bool diagnosing) {
    return diagnosing ? QStringLiteral("진단하는 중…") : QStringLiteral("진단 결과가 없습니다.");
}

QString SupportTexts::reportCopiedMessage() { return QStringLiteral("진단 결과를 복사했습니다."); }

}  // namespace tovar
