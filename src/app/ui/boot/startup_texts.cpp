/*
 * Supplies the fixed Korean texts of the start-up error screens and builds the error detail;
 * nothing here keeps state, and the retry labels depend only on `busy`.
 */
#include "ui/boot/startup_texts.h"

#include <QStringList>

namespace tovar {

QString startupErrorDetail(const QString& errorText, const QString& trace) {
    // Returning early keeps a blank line from trailing the error text.
    if (trace.isEmpty()) return errorText;
    const QStringList lines = trace.split(QLatin1Char('\n'));
    // A trace of 30 lines keeps its first 12; mid() returns a shorter trace whole.
    return errorText + QStringLiteral("\n\n") + lines.mid(0, kStartupTraceLines).join(QLatin1Char('\n'));
}

QString BootTexts::startupErrorTitle() { return QStringLiteral("앱을 시작하지 못했습니다"); }

QString BootTexts::startupErrorExplanation() {
    return QStringLiteral("아래 내용을 복사해서 문의에 붙여 넣어 주세요.\n\"다시 시도\"를 누르면 저장 공간을 한 번 더 열어 봅니다.");
}

QString BootTexts::bootErrorTitle() { return QStringLiteral("앱을 마저 시작하지 못했습니다"); }

QString BootTexts::copyLabel() { return QStringLiteral("오류 내용 복사"); }

QString BootTexts::startupErrorUnknown() { return QStringLiteral("원인을 알 수 없는 오류입니다."); }

QString BootTexts::startupRetryLabel(bool busy) {
    return busy ? QStringLiteral("다시 여는 중…") : QStringLiteral("다시 시도");
}

QString BootTexts::bootRetryLabel(bool busy) {
    return busy ? QStringLiteral("다시 시작하는 중…") : QStringLiteral("다시 시도");
}

}  // namespace tovar
