// The one news download at start-up: a plain-text file over HTTP, fetched
// asynchronously so the window, sockets and timers keep running meanwhile.
// Any failure gives "" (and so no news lines).
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace talvoro {

class RobotPort;

// Writes the news pieces of a fetched text on the robot's console, in white,
// with the engine's ASCII replacements.
void writeNews(RobotPort& robot, const QString& text);

class NewsFetcher : public QObject {
    Q_OBJECT
public:
    explicit NewsFetcher(QObject* parent = nullptr);

    // Calls done once with the body (Windows-1252 unless valid UTF-8), or ""
    // on any failure. One fetch at a time.
    void fetch(const QString& url, std::function<void(const QString&)> done);

    static constexpr const char* kAgent = "Quenlow - Battle.net Bot";
    static constexpr int kTimeoutMs = 30000;

private:
    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
};

} // namespace talvoro
