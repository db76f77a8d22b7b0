// Mail on every backend alike: the limits checked where the message is
// stored, the oldest first, one robot at a time delivering, and what is kept
// over a reopen.
#include "storecases.h"

#include <QDateTime>

namespace talvoro::store::testing {

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 12, 1), QTime(8, 30, 0, 250), Qt::UTC);

MailMessage letter(const QString& to, const QString& from, const QString& text, int second = 0) {
    MailMessage m;
    m.recipient = to;
    m.sender = from;
    m.senderShown = from.isEmpty() ? QStringLiteral("operator") : from.toUpper();
    m.text = text;
    m.sentAt = t0.addSecs(second);
    return m;
}

MailRefusal add(KeeperStore& s, MailMessage m) {
    MailRefusal why = MailRefusal::None;
    const StoreResult r = s.addMail(m, MailLimits{}, &why);
    EXPECT_TRUE(r) << r.error.toStdString();
    if (why == MailRefusal::None) {
        EXPECT_GT(m.id, 0);
    }
    return why;
}

int waiting(KeeperStore& s, const QString& to) {
    QString error;
    const auto n = s.waitingMail(to, &error);
    EXPECT_TRUE(n) << error.toStdString();
    return n.value_or(-1);
}

QList<MailMessage> claim(KeeperStore& s, const QString& to, const QString& robot, const QDateTime& now,
                         const QDateTime& staleBefore) {
    QString error;
    const auto got = s.claimMail(to, robot, now, staleBefore, &error);
    EXPECT_TRUE(got) << error.toStdString();
    return got.value_or(QList<MailMessage>{});
}

} // namespace

TEST_P(StoreCases, MailKeepsItsLimitsOrderAndText) {
    KeeperStore& s = store();
    const QString awkward = QStringLiteral("it's \"quoted\"; DROP TABLE mail -- ünïcode ✓");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(add(s, letter("bob", QStringLiteral("s%1").arg(i), i == 2 ? awkward : QString::number(i), i)),
                  MailRefusal::None);
    EXPECT_EQ(add(s, letter("bob", "s9", "sixth", 9)), MailRefusal::RecipientFull);
    EXPECT_EQ(waiting(s, "bob"), 5) << "a refused message is not stored";

    for (int i = 0; i < 20; ++i) EXPECT_EQ(add(s, letter(QStringLiteral("r%1").arg(i), "alice", "hi", i)), MailRefusal::None);
    EXPECT_EQ(add(s, letter("r99", "alice", "one too many", 30)), MailRefusal::SenderFull);
    EXPECT_EQ(waiting(s, "r99"), 0);
    EXPECT_EQ(add(s, letter("r99", "", "from the operator", 31)), MailRefusal::None)
        << "the operator's quota is its own";

    reopen();
    const QList<MailMessage> got = claim(store(), "bob", "RobotA", t0.addSecs(100), t0);
    ASSERT_EQ(got.size(), 5);
    for (int i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].id, got[i].id) << "oldest first";
    EXPECT_EQ(got[0].text, "0");
    EXPECT_EQ(got[2].text, awkward);
    EXPECT_EQ(got[2].sender, "s2");
    EXPECT_EQ(got[2].senderShown, "S2");
    EXPECT_EQ(got[2].sentAt, t0.addSecs(2));
    EXPECT_EQ(got[2].recipient, "bob");
}

TEST_P(StoreCases, MailIsDeliveredByOneRobotAndOnlyOnce) {
    KeeperStore& s = store();
    EXPECT_EQ(add(s, letter("bob", "alice", "first", 1)), MailRefusal::None);
    EXPECT_EQ(add(s, letter("bob", "carol", "second", 2)), MailRefusal::None);
    const QDateTime now = t0.addSecs(600);
    const QList<MailMessage> a = claim(s, "bob", "RobotA", now, now.addSecs(-300));
    ASSERT_EQ(a.size(), 2);
    EXPECT_TRUE(claim(s, "bob", "RobotB", now.addSecs(10), now.addSecs(-290)).isEmpty())
        << "taken by another robot a moment ago";
    EXPECT_EQ(claim(s, "bob", "RobotA", now.addSecs(10), now.addSecs(-290)).size(), 2)
        << "the same robot takes its own again (a new logon)";
    EXPECT_EQ(waiting(s, "bob"), 2) << "claimed is still waiting until sent";

    ASSERT_TRUE(s.markMailDelivered(a[0].id, now.addSecs(20)));
    ASSERT_TRUE(s.releaseMail({a[1].id}));
    EXPECT_EQ(waiting(s, "bob"), 1);
    const QList<MailMessage> b = claim(s, "bob", "RobotB", now.addSecs(30), now.addSecs(-270));
    ASSERT_EQ(b.size(), 1) << "a released message waits for whoever comes first";
    EXPECT_EQ(b[0].text, "second");
    // A robot that died holding mail: after the stale time another one takes it.
    EXPECT_EQ(claim(s, "bob", "RobotC", now.addSecs(1000), now.addSecs(900)).size(), 1);

    EXPECT_EQ(add(s, letter("dave", "alice", "x", 3)), MailRefusal::None);
    EXPECT_EQ(add(s, letter("erin", "alice", "y", 4)), MailRefusal::None);
    QString error;
    EXPECT_EQ(s.clearMail("alice", &error), 2) << "the delivered one is not the sender's to drop";
    EXPECT_EQ(s.clearMail("alice", &error), 0);
    EXPECT_EQ(waiting(s, "dave"), 0);
    EXPECT_EQ(waiting(s, "bob"), 1) << "carol's is still there";
}

} // namespace talvoro::store::testing
