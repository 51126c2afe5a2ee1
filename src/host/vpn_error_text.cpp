/*
 * Turns a caught failure into the Korean text the user sees. errorText picks a text by exception
 * type; disconnectMessage first looks for something more telling in a daemon error and falls back
 * to errorText. Both rethrow the given exception_ptr to find its type, so it must not be null.
 */
#include "host/vpn_error_text.h"

#include "core/formatters.h"
#include "host/keychain_store.h"
#include "host/daemon_client.h"
#include "host/tunnel_error.h"

namespace tovar {

// An unknown code gives none instead of a vague text, which lets disconnectMessage go on to the
// daemon's own message. Codes 8, 12 and 14 read differently for IKEv2; for 12 and 14 only the
// other engines' text asks to reinstall ext.
std::optional<QString> connectionErrorText(qint64 code, bool isIkev2, const QString& ext) {
    switch (code) {
    case 1: return QStringLiteral("시스템이 절전 상태여서 VPN 연결이 끊겼습니다. 다시 연결해 주세요.");
    case 2: return QStringLiteral("인터넷 연결이 없어 VPN을 연결하지 못했습니다. 네트워크를 확인해 주세요.");
    case 3: return QStringLiteral("네트워크가 바뀌어 VPN 연결이 끊겼습니다. 다시 연결해 주세요.");
    case 4: return QStringLiteral("VPN 설정이 올바르지 않습니다. 앱을 다시 실행한 뒤 연결해 주세요.");
    case 5: return QStringLiteral("VPN 서버 주소를 찾지 못했습니다. 인터넷 연결을 확인해 주세요.");
    case 6:
    case 7: return QStringLiteral("VPN 서버가 응답하지 않습니다. 잠시 후 다시 연결하거나 다른 서버를 선택해 주세요.");
    case 8:
        return isIkev2 ? QStringLiteral("아이디 또는 비밀번호가 서버에서 거부되었습니다. 계정을 확인한 뒤 다시 연결해 주세요.")
                       : QStringLiteral("VPN 서버가 인증을 거부했습니다. 다른 서버를 선택하거나 다시 로그인해 주세요.");
    case 9:
    case 10:
    case 11: return QStringLiteral("이 기기의 VPN 인증서에 문제가 있습니다. 앱을 다시 설치한 뒤 연결해 주세요.");
    case 12:
        if (isIkev2)
            return QStringLiteral("VPN 서버가 응답하지 않아 연결하지 못했습니다. 잠시 후 다시 연결하거나 다른 서버를 선택해 주세요.");
        return QStringLiteral("VPN 엔진이 시작되자마자 종료되었습니다. 잠시 후 다시 연결하고, 같으면 ") + Fmt::withObjectParticle(ext) +
               QStringLiteral(" 다시 설치해 주세요.");
    case 13: return QStringLiteral("저장된 VPN 설정을 찾지 못했습니다. 앱을 다시 실행한 뒤 연결해 주세요.");
    case 14:
        if (isIkev2) return QStringLiteral("IKEv2 연결 설정을 사용할 수 없습니다. 앱을 다시 실행한 뒤 연결해 주세요.");
        return QStringLiteral("VPN 서비스를 찾지 못했거나 사용할 수 없습니다. ") + Fmt::withObjectParticle(ext) +
               QStringLiteral(" 다시 설치한 뒤 연결해 주세요.");
    case 15: return QStringLiteral("VPN 서버와 보안 협상에 실패했습니다. 다른 서버를 선택해 주세요.");
    case 16: return QStringLiteral("VPN 서버가 연결을 끊었습니다. 잠시 후 다시 연결해 주세요.");
    case 17:
    case 18:
    case 19: return QStringLiteral("VPN 서버 인증서를 확인하지 못했습니다. 다른 서버를 선택해 주세요.");
    default: return std::nullopt;
    }
}

bool isGenericText(const QString& text) {
    if (text.isEmpty()) return true;
    // The needles are lower case to match this, and the first phrase is listed with both the curly
    // and the straight apostrophe. A match anywhere in a longer text makes all of it generic.
    const QString t = text.toLower();
    static const QString needles[] = {
        QStringLiteral("couldn\u2019t be completed"), QStringLiteral("couldn't be completed"),
        QStringLiteral("vpn session failed"),         QStringLiteral("vpn connection failed"),
        QStringLiteral("vpn 세션이 실패"),            QStringLiteral("vpn 연결이 실패"),
    };
    for (const QString& n : needles)
        if (t.contains(n)) return true;
    return false;
}

QString errorText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TunnelError& e) {
        return e.message;
    } catch (const DaemonError& e) {
        if (e.domain == QLatin1String(kConfigErrorDomain)) {
            switch (e.code) {
            case 1: return QStringLiteral("VPN 연결 권한이 허용되지 않았습니다.");
            case 2: return QStringLiteral("이 VPN 설정이 꺼져 있습니다. 앱을 다시 실행한 뒤 연결해 주세요.");
            case 3:
            case 5: return QStringLiteral("VPN 설정을 저장하지 못했습니다. 잠시 후 다시 시도해 주세요.");
            case 4: return QStringLiteral("VPN 설정을 다시 불러오지 못했습니다. 앱을 다시 실행해 주세요.");
            // Unknown codes leave both switches' scope and end at the daemon's own message below.
            default: break;
            }
        }
        return e.message;
    } catch (const KeychainStore::Failure& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("알 수 없는 오류가 발생했습니다.");
    }
}

QString disconnectMessage(const std::exception_ptr& failure, const std::optional<QString>& engine, const QString& ext) {
    try {
        std::rethrow_exception(failure);
    } catch (const TunnelError& e) {
        return e.message;
    } catch (const DaemonError& e) {
        // No engine counts as not IKEv2.
        const bool isIkev2 = engine.value_or(QString()) == QLatin1String("ikev2-system");
        // Order of preference: the code's text, the daemon's message, then its underlying message.
        // Code 8 from engine "ikev2-system" gives the rejected-password text at once, while an
        // unlisted code with "VPN connection failed" moves on to the underlying text.
        if (e.domain == QLatin1String(kSessionErrorDomain)) {
            if (auto t = connectionErrorText(e.code, isIkev2, ext)) return *t;
        }
        const QString d = e.message.trimmed();
        if (!isGenericText(d)) return d;
        if (e.underlying) {
            const QString u = e.underlying->trimmed();
            if (!isGenericText(u)) return u;
        }
    } catch (...) {
    }
    // Reached by the other exception types and by daemon errors whose texts are all generic.
    // Configuration codes get their fixed texts only here, so a telling daemon message wins over
    // them.
    return errorText(failure);
}

}  // namespace tovar
