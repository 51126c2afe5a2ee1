#pragma once

#include "platform/clipboard.h"
#include "platform/url_launcher.h"
#include "services/update_checker.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tovar {

class AppState;
class TransientMessage;

// The update dialog, the one prompt at start and what the banner does when
// tapped. The dialog itself is QML bound to this object; the decisions live here.
class UpdateFlow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the start-up code")
    Q_PROPERTY(bool dialogShown READ dialogShown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(bool forced READ forced NOTIFY changed)
    Q_PROPERTY(bool hasUrl READ hasUrl NOTIFY changed)
public:
    // What the dialog shows for an update.
    struct Content {
        QString title;
        QStringList lines;  // the body, top to bottom, without the URL
        std::optional<QString> url;
        bool forced = false;
        QString version;
    };
    static Content contentFor(const UpdateInfo& info, const QString& appVersion, const QString& plainVersion);

    UpdateFlow(std::shared_ptr<Clipboard> clipboard, std::shared_ptr<UrlLauncher> launcher, TransientMessage* message,
               QObject* parent = nullptr);
    void setState(AppState* state) { state_ = state; }

    // Shows the dialog; completes when it is closed.
    QCoro::Task<> showDialog(UpdateInfo info);
    // Once per run: checks and, when the policy says so, shows the dialog while the shell is shown.
    QCoro::Task<> promptStartup(std::function<bool()> shellShown);
    // The banner was tapped on a screen; shown says whether that screen is still up.
    QCoro::Task<> openFromBanner(std::function<bool()> shown);

    // A check asked for by hand: when it finds a newer version with its information and
    // the screen is still shown, the dialog. Nothing while a check runs.
    QCoro::Task<> checkThenOffer(std::function<bool()> shown);

    Q_INVOKABLE void promptStartupFor(QQuickItem* shell);
    Q_INVOKABLE void openFromBannerOn(QQuickItem* screen);
    Q_INVOKABLE void checkThenOfferOn(QQuickItem* screen);
    // Shows the dialog for the last check's update; false when there is none to offer.
    Q_INVOKABLE bool offerLastUpdate();
    // "나중에", or a tap outside a dialog that is not forced.
    Q_INVOKABLE void later();
    // "닫기": copies "v" and the version, then closes.
    Q_INVOKABLE void closeCopying();
    // "다운로드": opens the URL in the browser; on failure copies it and says so.
    Q_INVOKABLE void download();

    bool dialogShown() const { return content_.has_value(); }
    QString title() const { return content_ ? content_->title : QString(); }
    QStringList lines() const { return content_ ? content_->lines : QStringList(); }
    QString url() const { return content_ && content_->url ? *content_->url : QString(); }
    bool forced() const { return content_ && content_->forced; }
    bool hasUrl() const { return content_ && content_->url; }

signals:
    void changed();
    void closed();

private:
    QCoro::Task<> runDownload();
    void close();
    static std::function<bool()> shownCheck(QQuickItem* item);

    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<UrlLauncher> launcher_;
    QPointer<TransientMessage> message_;
    QPointer<AppState> state_;
    std::optional<Content> content_;
    quint64 shownCount_ = 0;  // tells a dialog from the one shown after it
};

}  // namespace tovar
