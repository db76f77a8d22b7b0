#include "newsfetcher.h"

#include "robotport.h"
#include "textroutines.h"

#include "codepage.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace talvoro {

NewsFetcher::NewsFetcher(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

void NewsFetcher::fetch(const QString& url, std::function<void(const QString&)> done) {
    const QUrl target(url);
    if (reply_ || !target.isValid() || target.scheme().isEmpty()) {
        if (!reply_) done(QString());
        return;
    }
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kAgent));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(kTimeoutMs);
    reply_ = manager_->get(request);
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            done(QString());
            return;
        }
        done(decodeWire(reply->readAll()));
    });
}

void writeNews(RobotPort& robot, const QString& text) {
    for (const QString& piece : newsPieces(text)) robot.note(robot.replaceAscii(piece), {255, 255, 255});
}

} // namespace talvoro
