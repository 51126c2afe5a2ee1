/*
 * Supplies the texts and the diagnostics model for support screens. The text methods keep nothing
 * of their own: they pass current account, contact, brand and diagnosis state to SupportTexts,
 * which does the wording. The diagnostics model is the exception, being created on first request
 * and then reused.
 */
#include "state/app_state.h"

#include "ui/support/diagnostics_model.h"
#include "ui/support/support_texts.h"

namespace tovar {

QString AppState::supportAccountName() const { return SupportTexts::accountName(username()); }

QString AppState::kakaoId() const {
    // support_ may be null, so it is tested before its field is read; a missing one counts as no
    // contact id.
    return SupportTexts::contactId(support_ ? support_->kakao : std::nullopt, brand_.kakaoId);
}

QString AppState::kakaoCopiedMessage() const { return SupportTexts::copiedMessage(SupportTexts::kakaoLabel(), kakaoId()); }

QString AppState::wechatId() const {
    return SupportTexts::contactId(support_ ? support_->wechat : std::nullopt, brand_.wechatId);
}

QString AppState::wechatCopyLabel() const { return SupportTexts::wechatButtonLabel(wechatId()); }

QString AppState::wechatCopiedMessage() const {
    return SupportTexts::copiedMessage(SupportTexts::wechatLabel(), wechatId());
}

QString AppState::supportFooter() const { return SupportTexts::footer(appVersion_, brand_.displayName); }

QVariantList AppState::faqItems() const { return SupportTexts::faqRows(); }

QString AppState::diagnoseButtonLabel() const { return SupportTexts::diagnoseButtonLabel(diagnosing_); }

QString AppState::diagnosticsPlaceholder() const { return SupportTexts::diagnosticsPlaceholder(diagnosing_); }

QObject* AppState::diagnosticsModel() {
    // The empty name matches a child of any name, so the type alone decides. Giving a new model
    // `this` as parent lets the next call find it, and ties its lifetime to AppState.
    auto* model = findChild<DiagnosticsModel*>(QString(), Qt::FindDirectChildrenOnly);
    return model ? model : new DiagnosticsModel(this);
}

QString AppState::diagnosticsCopiedMessage() const { return SupportTexts::reportCopiedMessage(); }

}  // namespace tovar
