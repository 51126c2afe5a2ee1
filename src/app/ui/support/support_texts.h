#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

namespace tovar {

struct FaqItem {
    QString question;
    QString answer;
};

// The fixed texts of the support and app check pages and the few that
// depend on the controller's state.
struct SupportTexts {
    static const QList<FaqItem>& faq();
    // The FAQ as QML rows: question, answer.
    static QVariantList faqRows();

    // The user name, or what the card says when nobody is signed in.
    static QString accountName(const QString& username);
    // The service's id when it sent one with text, else the brand's.
    static QString contactId(const std::optional<QString>& fromService, const QString& brandDefault);
    static QString kakaoLabel();
    static QString wechatLabel();
    static QString wechatButtonLabel(const QString& wechatId);
    // What the snack bar says after an id was copied.
    static QString copiedMessage(const QString& label, const QString& id);
    static QString footer(const QString& appVersion, const QString& productName);

    static QString diagnoseButtonLabel(bool diagnosing);
    // Shown in place of the rows while there are none.
    static QString diagnosticsPlaceholder(bool diagnosing);
    static QString reportCopiedMessage();
};

}  // namespace tovar
