/*
 * Exercises the Status panel widget against a local MQTT broker started through the Broker helper,
 * with a Publisher client feeding it messages. initTestCase registers two users, starts the
 * broker, logs the publisher in, and adds the test CA to Qt's default SSL configuration. It also
 * draws a reference pixmap per icon state and installs a handler that records every log line. Most
 * tests build a panel with connectedPanel, which waits for Success and both acknowledged
 * subscriptions. They then publish through publishAndSync, which returns once a sync token has
 * come back, and read the grid cells by fixed position. cleanup runs after each test and restarts
 * the broker and publisher when a test has stopped them.
 */
#include "broker.h"
#include "plainrendering.h"
#include "publisher.h"
#include "scaledpixmap.h"
#include "status.h"

#include <QtAwesome.h>

#include <QGridLayout>
#include <QLabel>
#include <QMqttSubscription>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QtTest>

#include <memory>

namespace {

// One fixed port serves the broker, the publisher and every panel, so a broker restarted by
// cleanup is found again by a panel reconnecting to the same port.
const quint16 panelPort = 60236;
// Every panel logs in with this same client id; logCarriesNoCredential checks that it never
// reaches the log.
const QString clientId = QStringLiteral("panel-client-7f3a");
const QString bob = QStringLiteral("bob");
const QString bobPassword = QStringLiteral("pw-bob-9d81");
const QString alice = QStringLiteral("alice");
const QString alicePassword = QStringLiteral("pw-alice-52c4");
// The root of all topics: for example, server becomes "morvstaging/server" and serverFilter
// becomes "morvstaging/server/#", covering every level below the server topic.
const QString root = QStringLiteral("morvstaging");
const QString server = root + "/server";
const QString bobTopics = root + "/users/bob";
const QString serverFilter = server + "/#";

// For user "alice" this gives "morvstaging/users/alice/#", the filter a panel logged in as that
// user is expected to subscribe to.
QString userFilter(const QString &user)
{
    return root + "/users/" + user + "/#";
}

// Lines are only ever appended, so a test records the size before acting and slices from there to
// see just its own lines.
QStringList capturedLog;
// The handler in place before capture was installed; non-debug lines are forwarded to it, and
// cleanupTestCase puts it back.
QtMessageHandler testHandler = nullptr;

// Records the text of every message, debug included, before deciding whether QtTest should see it
// too.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    capturedLog.append(text);
    if (type != QtDebugMsg) // QtTest's own handler still sees warnings and failures
        testHandler(type, context, text);
}

// A topic and its payload; a suffix alone goes under the player's topics.
struct Publication
{
    QString topic;
    QByteArray payload;
};

using Publications = QList<Publication>;

// For example, "/state" becomes "morvstaging/users/bob/state", while server + "/status" already
// starts with the root and is kept. "/server/online/limit" does not start with the root, so it
// lands under the player's topics.
QString topic(const QString &suffix)
{
    return suffix.startsWith(root + '/') ? suffix : bobTopics + suffix;
}

} // namespace

// Publication must be a registered metatype so that QTest data columns of type Publications can
// hold lists of it.
Q_DECLARE_METATYPE(Publication)

class TestStatus : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase and cleanupTestCase run once around the whole suite, while cleanup runs after
    // each test function and each of its data rows.
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    // QtTest pairs each test slot with the _data slot of the same name and runs it once per row.
    void metaObjectHasTheEightMethodsInOrder();
    void startsAsTheGridSays();
    void connectsThenSubscribes();
    void dispatch_data();
    void dispatch();
    void markupPayloadsShowAsTyped_data();
    void markupPayloadsShowAsTyped();
    void stateMessages_data();
    void stateMessages();
    void stateReading_data();
    void stateReading();
    void clicks_data();
    void clicks();
    void playClickReenablesAfterOneSecondEvenWhenConnectedCameBetween();
    void idleClickStaysDisabledAfterIdleMessage();
    void newLoginOffersTheJoinAgainOnlyWhenIdle_data();
    void newLoginOffersTheJoinAgainOnlyWhenIdle();
    void errorSlotReportsOnlyErrors_data();
    void errorSlotReportsOnlyErrors();
    void sslSlotOnlyLogs();
    void failures_data();
    void failures();
    void brokerStoppedMidSessionThenReconnects();
    void secondConnectWhileConnectedStartsAfresh();
    void secondConnectWhileConnectingGivesOneSuccess();
    void logCarriesNoCredential();

private:
    // Returns null when the login fails or the subscriptions are not acknowledged within the
    // timeouts, so callers QVERIFY the result.
    std::unique_ptr<Status> connectedPanel(const QString &user = bob,
                                           const QString &password = bobPassword);
    static QMqttSubscription *subscription(Status &panel, const QString &filter);
    static bool subscribed(Status &panel, const QString &user);
    // The qos applies to the listed publications only; the closing sync token always goes at QoS
    // 2.
    bool publishAndSync(Status &panel, const Publications &publications, int qos = 2);
    Status::IconName shownIcon(ScaledPixmap *label) const;

    // Null if the panel's layout is not a QGridLayout, which every cell accessor below depends on.
    static QGridLayout *grid(Status &panel) { return qobject_cast<QGridLayout *>(panel.layout()); }
    // Null when the grid position is empty or its widget is not a T.
    template <class T> static T *cell(Status &panel, int row, int column)
    {
        QLayoutItem *item = grid(panel)->itemAtPosition(row, column);
        return item ? qobject_cast<T *>(item->widget()) : nullptr;
    }
    // The fixed grid positions of the panel's widgets, as startsAsTheGridSays verifies them; the
    // info label and the button sit in column 1, the values in column 2.
    static QLabel *playersLabel(Status &panel) { return cell<QLabel>(panel, 2, 2); }
    static QLabel *queueLabel(Status &panel) { return cell<QLabel>(panel, 3, 2); }
    static QLabel *infoLabel(Status &panel) { return cell<QLabel>(panel, 5, 1); }
    static ScaledPixmap *serverIcon(Status &panel) { return cell<ScaledPixmap>(panel, 1, 2); }
    static ScaledPixmap *userIcon(Status &panel) { return cell<ScaledPixmap>(panel, 4, 2); }
    static QPushButton *button(Status &panel) { return cell<QPushButton>(panel, 6, 1); }

    // A single broker is shared by all tests; failures and brokerStoppedMidSessionThenReconnects
    // stop it, and cleanup brings it back.
    Broker broker;
    // Logged in as the default user; recreated whenever the broker restarts, since its session
    // ends with the old broker.
    std::unique_ptr<Publisher> publisher;
    // The default as it was before the suite; restored in cleanupTestCase.
    QSslConfiguration savedDefault;
    // The default plus the test CA; cleanup puts it back after each test.
    QSslConfiguration trustingDefault;
    // One reference pixmap per state except NOTHING; shownIcon identifies a label's state by
    // matching against these.
    QMap<Status::IconName, QPixmap> references;
    QTemporaryDir pictures; // a picture of this machine that markup could name
    // Numbers the sync tokens so that each publishAndSync call waits for its own token and not one
    // left from an earlier call.
    int syncs = 0;
};

void TestStatus::initTestCase()
{
    // Users are registered before the broker starts, so the broker accepts their logins from the
    // first connection on.
    broker.addUser(bob, bobPassword);
    broker.addUser(alice, alicePassword);
    QVERIFY2(broker.start(panelPort), qPrintable(broker.errorString()));
    publisher = std::make_unique<Publisher>();
    // The publisher needs credentials too, since the broker knows only the two registered users.
    QVERIFY2(publisher->connectTo(panelPort, bob, bobPassword),
             qPrintable(publisher->errorString()));

    // The panel's configuration names no CA: the test CA joins Qt's defaults.
    savedDefault = QSslConfiguration::defaultConfiguration();
    // Copied and changed apart from savedDefault, so the untouched configuration can be restored
    // at the end.
    trustingDefault = savedDefault;
    trustingDefault.addCaCertificates(QSslCertificate::fromPath(Broker::caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(trustingDefault);

    // The glyphs and colours of the state icons, drawn by a kit of the test's own.
    fa::QtAwesome awesome;
    // The font must load before any icon can be drawn from it.
    QVERIFY(awesome.initFontAwesome());
    // White is used for the states whose options are left empty here.
    awesome.setDefaultOption("color", QColor(255, 255, 255));
    const auto colour = [](int r, int g, int b) { return QVariantMap{{"color", QColor(r, g, b)}}; };
    const struct
    {
        Status::IconName state;
        int character;
        QVariantMap options;
    } glyphs[] = {
        {Status::ONLINE, 0xF00C, colour(25, 135, 84)},
        {Status::OFFLINE, 0xF05E, colour(220, 53, 69)},
        {Status::IDLE, 0xF236, {}},
        {Status::ROAD, 0xF018, {}},
        {Status::SPAWN, 0xE55B, colour(253, 126, 20)},
        {Status::CAN_CONNECT, 0xF1E6, colour(253, 126, 20)},
        {Status::CONNECTED, 0xE55C, colour(25, 135, 84)},
        {Status::DISCONNECTED, 0xE560, colour(220, 53, 69)},
    };
    // shownIcon finds a state only when its reference, set on a probe of the panel's label
    // geometry, gives exactly the label's pixmap, so these must be drawn the way the panel draws
    // its own.
    for (const auto &glyph : glyphs)
        references.insert(glyph.state, awesome.icon(0, glyph.character, glyph.options)
                                           .pixmap(QSize(50, 50), QIcon::Normal, QIcon::Off));

    // A real file on disk for the picture tag in markupPayloadsShowAsTyped to name, so that
    // reading it would visibly change the rendering.
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(pictures.filePath("red.png")));

    // Installed last, so lines from the setup above are not recorded; the returned handler is kept
    // for forwarding and restoring.
    testHandler = qInstallMessageHandler(capture);
}

void TestStatus::cleanup()
{
    // Each test starts from the CA-trusting default, whatever the previous test did.
    QSslConfiguration::setDefaultConfiguration(trustingDefault);
    // Only tests that stopped the broker land here. The server certificate is chosen again because
    // failures may have left an untrusted or other-host one selected.
    if (!broker.isRunning()) {
        broker.setCertificate(Broker::Certificate::Server);
        QVERIFY2(broker.start(panelPort), qPrintable(broker.errorString()));
        // The old publisher's session ended with the old broker, so a fresh one logs in.
        publisher = std::make_unique<Publisher>();
        QVERIFY(publisher->connectTo(panelPort, bob, bobPassword));
    }
}

void TestStatus::cleanupTestCase()
{
    // The handler goes back first, so anything logged while tearing down reaches QtTest's handler
    // and not the recording one.
    qInstallMessageHandler(testHandler);
    QSslConfiguration::setDefaultConfiguration(savedDefault);
    // The publisher is dropped before the broker stops, so its connection closes while the broker
    // is still there.
    publisher.reset();
    broker.stop();
}

// A panel connected as the user, with both subscriptions acknowledged by the broker.
std::unique_ptr<Status> TestStatus::connectedPanel(const QString &user, const QString &password)
{
    // Parentless and owned by the unique_ptr, so each test's panel and its MQTT children are
    // destroyed when the test returns.
    auto panel = std::make_unique<Status>(nullptr);
    // The spy exists before connectToBroker is called, so a status emitted at once is not missed.
    QSignalSpy statuses(panel.get(), &Status::status);
    panel->connectToBroker(clientId, user, password);
    // Only the first status is checked; anything but Success within ten seconds gives null.
    if (!statuses.wait(10000) || statuses.at(0).at(0).value<Status::Event>() != Status::Success)
        return nullptr;
    // Success comes before the panel subscribes (connectsThenSubscribes sees no subscriptions at
    // that moment), so the helper waits for both acknowledgements as well.
    if (!QTest::qWaitFor([&] { return subscribed(*panel, user); }, 10000))
        return nullptr;
    return panel;
}

// The panel's subscription to the filter once the broker has acknowledged it, or none.
QMqttSubscription *TestStatus::subscription(Status &panel, const QString &filter)
{
    // findChildren searches recursively, so the subscriptions are found wherever they sit below
    // the panel. A subscription still pending does not count.
    for (QMqttSubscription *candidate : panel.findChildren<QMqttSubscription *>()) {
        if (candidate->topic().filter() == filter &&
            candidate->state() == QMqttSubscription::Subscribed)
            return candidate;
    }
    return nullptr;
}

// Both of the panel's subscriptions, to the server's and to the user's topics, are in place:
// from here on the broker hands the panel what is published to them.
bool TestStatus::subscribed(Status &panel, const QString &user)
{
    // For example, for user "alice" both "morvstaging/server/#" and "morvstaging/users/alice/#"
    // must be Subscribed.
    return subscription(panel, serverFilter) && subscription(panel, userFilter(user));
}

// Publishes in order, then waits until the panel has been handed a last QoS 2 message on its
// server subscription: a QoS 2 message is handed over only after the broker's release, which
// follows everything before it. The panel's own slot was connected first, so it has run too.
bool TestStatus::publishAndSync(Status &panel, const Publications &publications, int qos)
{
    // Without the server subscription the token could never come back, so the call fails at once
    // instead of waiting out the timeout.
    QMqttSubscription *serverTopics = subscription(panel, serverFilter);
    if (!serverTopics)
        return false;
    const QByteArray token = "sync-" + QByteArray::number(++syncs);
    bool handled = false;
    // Only the token's payload sets handled; the published messages themselves pass the lambda
    // without effect.
    const QMetaObject::Connection watch = connect(
        serverTopics, &QMqttSubscription::messageReceived, this,
        [&](const QMqttMessage &message) { handled = handled || message.payload() == token; });
    bool published = true;
    // Once a publish fails, the && stops all further publishing and the call returns false without
    // waiting.
    for (const Publication &publication : publications)
        published =
            published && publisher->publish(topic(publication.topic), publication.payload, qos);
    published = published && publisher->publish(server + "/sync", token, 2);
    // Waits up to ten seconds; a token that never arrives gives false.
    const bool synced = published && QTest::qWaitFor([&] { return handled; }, 10000);
    // The lambda holds references to handled and token, which die with this call, so it must not
    // run for any later message.
    disconnect(watch);
    return synced;
}

// Which state icon the label shows, as a label of the same size shows each of them.
Status::IconName TestStatus::shownIcon(ScaledPixmap *label) const
{
    // An empty label gives an image that no reference matches, and so NOTHING.
    const QImage shown = label->pixmap().toImage();
    for (auto it = references.cbegin(); it != references.cend(); ++it) {
        // A fresh probe per reference, sized like the label, so each reference goes through the
        // same scaling the label applied to its own pixmap.
        ScaledPixmap probe;
        probe.setGeometry(label->geometry());
        probe.setPixmap(it.value());
        if (probe.pixmap().toImage() == shown)
            return it.key();
    }
    return Status::NOTHING;
}

void TestStatus::metaObjectHasTheEightMethodsInOrder()
{
    const QMetaObject &meta = Status::staticMetaObject;
    // Checks the class name, QWidget as direct base, and that Status adds no properties of its
    // own, since the count equals the offset.
    QCOMPARE(meta.className(), "Status");
    QCOMPARE(meta.superClass(), &QWidget::staticMetaObject);
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());

    const struct
    {
        const char *signature;
        QMetaMethod::MethodType type;
        QList<QByteArray> names;
    } methods[] = {
        {"status(Event,QString)", QMetaMethod::Signal, {"st", "msg"}},
        {"action(Action)", QMetaMethod::Signal, {"action"}},
        {"stateChanged(QMqttClient::ClientState)", QMetaMethod::Slot, {"state"}},
        {"errorChanged(QMqttClient::ClientError)", QMetaMethod::Slot, {""}},
        {"messageReceived(QMqttMessage)", QMetaMethod::Slot, {"msg"}},
        {"btnClicked()", QMetaMethod::Slot, {}},
        {"sslErrorOccurred(QAbstractSocket::SocketError)", QMetaMethod::Slot, {""}},
        {"enableActionBtn()", QMetaMethod::Slot, {}},
    };
    // Only methods Status declares itself lie past the offset: exactly two signals and six slots,
    // in declaration order.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 8);
    for (int i = 0; i < 8; ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), QByteArray(methods[i].signature));
        QCOMPARE(method.methodType(), methods[i].type);
        // Signals are public and slots private, so the tests reach slots only through the
        // meta-object.
        QCOMPARE(method.access(), methods[i].type == QMetaMethod::Signal ? QMetaMethod::Public
                                                                         : QMetaMethod::Private);
        // An empty name stands for a parameter declared without a name.
        QCOMPARE(method.parameterNames(), methods[i].names);
    }

    const QStringList enums = {"Event: Error=0 Success=1",
                               "IconName: NOTHING=0 ONLINE=1 OFFLINE=2 IDLE=3 ROAD=4 SPAWN=5 "
                               "CAN_CONNECT=6 CONNECTED=7 DISCONNECTED=8",
                               "Action: ACT_ROAD=0 ACT_PLAY=1 ACT_NOTIFICATION=2"};
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), enums.size());
    for (int i = 0; i < enums.size(); ++i) {
        const QMetaEnum e = meta.enumerator(meta.enumeratorOffset() + i);
        // Builds "Name: KEY=value ..." in key order; for Event this gives "Event: Error=0
        // Success=1".
        QString text = QString::fromLatin1(e.name()) + ":";
        for (int k = 0; k < e.keyCount(); ++k)
            text += QStringLiteral(" %1=%2").arg(QString::fromLatin1(e.key(k))).arg(e.value(k));
        QCOMPARE(text, enums[i]);
        // None of the three may be a flag set or a scoped enum.
        QVERIFY(!e.isFlag());
        QVERIFY(!e.isScoped());
    }
}

void TestStatus::startsAsTheGridSays()
{
    Status panel(nullptr);
    QGridLayout *layout = grid(panel);
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(layout->spacing(), 0);
    // Eight rows and four columns, with the outer rows and columns left empty so that only their
    // stretch adds margins.
    QCOMPARE(layout->rowCount(), 8);
    QCOMPARE(layout->columnCount(), 4);
    const int rowStretch[] = {3, 2, 2, 2, 2, 3, 3, 2};
    for (int row = 0; row < 8; ++row)
        QCOMPARE(layout->rowStretch(row), rowStretch[row]);
    const int columnStretch[] = {2, 7, 7, 2};
    for (int column = 0; column < 4; ++column)
        QCOMPARE(layout->columnStretch(column), columnStretch[column]);
    // With i from 0 to 7, i % 4 covers every column of rows 0 and 7, and i covers every row of
    // columns 0 and 3.
    for (int i = 0; i < 8; ++i) {
        QVERIFY(!layout->itemAtPosition(0, i % 4) && !layout->itemAtPosition(7, i % 4));
        QVERIFY(!layout->itemAtPosition(i, 0) && !layout->itemAtPosition(i, 3));
    }

    const char *names[] = {"Serveur", "Joueur", "Zarn", "Status"};
    for (int row = 1; row <= 4; ++row) {
        QLabel *name = cell<QLabel>(panel, row, 1);
        QVERIFY(name);
        QCOMPARE(name->text(), QString::fromLatin1(names[row - 1]));
        // The name labels keep a fresh QLabel's default alignment, while the values below are
        // aligned right.
        QCOMPARE(name->alignment(), QLabel().alignment());
    }
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    QCOMPARE(playersLabel(panel)->text(), QStringLiteral("0/0"));
    QCOMPARE(queueLabel(panel)->text(), QStringLiteral("0"));
    // The two icon cells are ScaledPixmap widgets yet fit a QList<QLabel *>, so ScaledPixmap is a
    // QLabel.
    for (QLabel *value : QList<QLabel *>{serverIcon(panel), playersLabel(panel), queueLabel(panel),
                                         userIcon(panel)})
        QCOMPARE(value->alignment(), right);
    // Before any message, the server shows OFFLINE and the player IDLE.
    QCOMPARE(shownIcon(serverIcon(panel)), Status::OFFLINE);
    QCOMPARE(shownIcon(userIcon(panel)), Status::IDLE);
    QCOMPARE(infoLabel(panel)->text(), QString());
    QCOMPARE(infoLabel(panel)->alignment(), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(button(panel)->text(), QStringLiteral("REJOINDRE"));
    QVERIFY(button(panel)->isEnabled());

    int row, column, rowSpan, columnSpan;
    // Both wide widgets start in column 1 and span one row and two columns.
    for (QWidget *wide : QList<QWidget *>{infoLabel(panel), button(panel)}) {
        layout->getItemPosition(layout->indexOf(wide), &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(QList<int>({column, rowSpan, columnSpan}), QList<int>({1, 1, 2}));
    }
}

void TestStatus::connectsThenSubscribes()
{
    Status panel(nullptr);
    QList<int> subscriptionsAtSuccess;
    // Connected before the spy and run at the moment of each status, it records how many
    // subscriptions exist when Success is emitted.
    connect(&panel, &Status::status, &panel,
            [&] { subscriptionsAtSuccess << panel.findChildren<QMqttSubscription *>().size(); });
    QSignalSpy statuses(&panel, &Status::status);
    const int logBefore = capturedLog.size();
    panel.connectToBroker(clientId, bob, bobPassword);
    QVERIFY(statuses.wait(10000));
    QCOMPARE(statuses.count(), 1);
    QCOMPARE(statuses.at(0).at(0).value<Status::Event>(), Status::Success);
    QCOMPARE(statuses.at(0).at(1).toString(), QString());
    // No subscription exists when Success is emitted: the panel subscribes only after reporting
    // success.
    QCOMPARE(subscriptionsAtSuccess, QList<int>({0}));

    QStringList filters;
    for (QMqttSubscription *subscription : panel.findChildren<QMqttSubscription *>()) {
        filters << subscription->topic().filter();
        // Both subscriptions ask for QoS 2.
        QCOMPARE(int(subscription->qos()), 2);
    }
    // Creation order of the children: the server filter comes first, then the user's.
    QCOMPARE(filters, QStringList({"morvstaging/server/#", "morvstaging/users/bob/#"}));
    // The first two lines logged after connectToBroker are the two state changes, Connecting then
    // Connected.
    const QStringList lines = capturedLog.mid(logBefore, 2);
    QCOMPARE(lines, QStringList({"Status::stateChanged QMqttClient::Connecting",
                                 "Status::stateChanged QMqttClient::Connected"}));
}

void TestStatus::dispatch_data()
{
    // The qos column cycles through 0, 1 and 2 over the rows, so every level is exercised.
    QTest::addColumn<Publications>("publications");
    QTest::addColumn<int>("qos");
    QTest::addColumn<QString>("players");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("info");
    QTest::addColumn<Status::IconName>("serverState");
    QTest::addColumn<Status::IconName>("userState");

    const QString limit = server + "/online/limit";
    const QString online = server + "/online/players";
    const QString size = server + "/road/players";
    const auto none = Status::OFFLINE;
    const auto idle = Status::IDLE;
    // The players label reads online/limit and starts at "0/0"; only the limit changes here,
    // giving "0/120".
    QTest::newRow("the online limit on the server topic is shown")
        << Publications{{limit, "120"}} << 0 << "0/120"
        << "0"
        << "" << none << idle;
    // The suffix lands under the player's topics, yet the value is still shown, unlike the plain
    // "/online/limit" suffix further down.
    QTest::newRow("the online limit on the player's topic counts by its suffix alone")
        << Publications{{"/server/online/limit", "120"}} << 1 << "0/120"
        << "0"
        << "" << none << idle;
    // The online count and the limit are kept apart and joined on display: 37 then 64 gives
    // "37/64".
    QTest::newRow("37 players of 64 read 37/64")
        << Publications{{online, "37"}, {limit, "64"}} << 2 << "37/64"
        << "0"
        << "" << none << idle;
    // The queue label reads position/size: size 12 then position 5 gives "5/12".
    QTest::newRow("position 5 in a queue of 12 reads 5/12")
        << Publications{{size, "12"}, {"/road/position", "5"}} << 0 << "0/0"
        << "5/12"
        << "" << none << idle;
    // After position 0, or "-" in the next row, only the size is left: "12".
    QTest::newRow("position 0 shows the queue size alone")
        << Publications{{size, "12"}, {"/road/position", "5"}, {"/road/position", "0"}} << 1
        << "0/0"
        << "12"
        << "" << none << idle;
    QTest::newRow("a dash position counts as 0")
        << Publications{{size, "12"}, {"/road/position", "5"}, {"/road/position", "-"}} << 2
        << "0/0"
        << "12"
        << "" << none << idle;
    // An empty position is text like any other, so the label reads "/12".
    QTest::newRow("an empty position stays empty text")
        << Publications{{size, "12"}, {"/road/position", ""}} << 0 << "0/0"
        << "/12"
        << "" << none << idle;
    QTest::newRow("a blank and a dash is ordinary position text")
        << Publications{{size, "12"}, {"/road/position", " -"}} << 1 << "0/0"
        << " -/12"
        << "" << none << idle;
    QTest::newRow("the remaining time is shown unchanged")
        << Publications{{"/connect/remaining", "02:30 restantes"}} << 2 << "0/0"
        << "0"
        << "02:30 restantes" << none << idle;
    // "-" on the remaining time clears the info label, while "--" in the next row is shown as
    // text.
    QTest::newRow("a dash clears the remaining time")
        << Publications{{"/connect/remaining", "02:30"}, {"/connect/remaining", "-"}} << 0 << "0/0"
        << "0"
        << "" << none << idle;
    QTest::newRow("two dashes are shown as text")
        << Publications{{"/connect/remaining", "--"}} << 1 << "0/0"
        << "0"
        << "--" << none << idle;
    QTest::newRow("an empty players text leaves its side of the slash empty")
        << Publications{{online, ""}} << 2 << "/0"
        << "0"
        << "" << none << idle;
    // A state on a topic one level below status, or on "State" with a capital S, leaves both icons
    // as they were.
    QTest::newRow("a server status with one more level matches nothing")
        << Publications{{server + "/status/extra", "ONLINE"}} << 0 << "0/0"
        << "0"
        << "" << none << idle;
    QTest::newRow("a player State with a capital S matches nothing")
        << Publications{{"/State", "ROAD"}} << 1 << "0/0"
        << "0"
        << "" << none << idle;
    // "/online/limit" on the player's topics and an unknown server topic both leave every label at
    // its start value.
    QTest::newRow("a topic with no known suffix is ignored")
        << Publications{{"/online/limit", "7"}, {server + "/other", "8"}} << 2 << "0/0"
        << "0"
        << "" << none << idle;
    // A one mebibyte payload ends up whole in the players label, with "/0" appended.
    QTest::newRow("one mebibyte of text is shown whole")
        << Publications{{online, QByteArray(1024 * 1024, 'x')}} << 1
        << QString(1024 * 1024, 'x') + "/0"
        << "0"
        << "" << none << idle;
    // Payload bytes are decoded as UTF-8, so invalid bytes show as replacement characters.
    QTest::newRow("bytes that are not UTF-8 show as replacement characters")
        << Publications{{limit, "\xff\xfe"}} << 0 << QString::fromUtf8("0/\uFFFD\uFFFD") << "0"
        << "" << none << idle;
}

void TestStatus::dispatch()
{
    QFETCH(Publications, publications);
    QFETCH(int, qos);
    QFETCH(QString, players);
    QFETCH(QString, queue);
    QFETCH(QString, info);
    QFETCH(Status::IconName, serverState);
    QFETCH(Status::IconName, userState);

    // A new panel per row, so no row sees the labels left by another.
    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    QVERIFY(publishAndSync(*panel, publications, qos));
    QCOMPARE(playersLabel(*panel)->text(), players);
    QCOMPARE(queueLabel(*panel)->text(), queue);
    QCOMPARE(infoLabel(*panel)->text(), info);
    QCOMPARE(shownIcon(serverIcon(*panel)), serverState);
    QCOMPARE(shownIcon(userIcon(*panel)), userState);
}

void TestStatus::markupPayloadsShowAsTyped_data()
{
    QTest::addColumn<Publications>("publications");
    QTest::addColumn<int>("gridRow"); // of the label: 2 players, 3 queue, 5 info
    QTest::addColumn<QString>("shown");

    const QString limit = server + "/online/limit";
    const QString online = server + "/online/players";
    const QString size = server + "/road/players";
    QTest::newRow("a bold tag among the players is shown as typed")
        << Publications{{limit, "64"}, {online, "<b>5</b>"}} << 2 << "<b>5</b>/64";
    QTest::newRow("an entity inside the queue position is shown as typed")
        << Publications{{size, "12"}, {"/road/position", "5 &lt;"}} << 3 << "5 &lt;/12";
    // The opening tags of a table, row and cell, repeated 24 times without closing.
    const QByteArray nested = QByteArray("<table><tr><td>").repeated(24);
    QTest::newRow("two dozen nested tables as the queue size are shown as typed")
        << Publications{{size, nested}} << 3 << QString::fromLatin1(nested);
    // An image tag naming the red picture written in initTestCase.
    const QByteArray picture = "<img src=file://" + pictures.filePath("red.png").toUtf8() + ">";
    QTest::newRow("a picture tag naming a file of the machine is shown, not read")
        << Publications{{"/connect/remaining", picture}} << 5 << QString::fromUtf8(picture);
}

// Shown in a window as the program shows them, each answered before the next message.
void TestStatus::markupPayloadsShowAsTyped()
{
    QFETCH(Publications, publications);
    QFETCH(int, gridRow);
    QFETCH(QString, shown);

    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    // Shown and exposed so the labels are painted in a real window before their rendering is
    // compared.
    panel->resize(500, 300);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    QVERIFY(publishAndSync(*panel, publications));
    // The info label sits in column 1 and the others in column 2.
    QLabel *label = cell<QLabel>(*panel, gridRow, gridRow == 5 ? 1 : 2);
    QVERIFY(label);
    QCOMPARE(label->text(), shown);
    // Plain text format is what keeps the tags and entities above from being interpreted.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Compares what the label draws with what plainRendering gives for it, so any markup rendering
    // would show up as a difference.
    QCOMPARE(rendering(*label), plainRendering(*label));
}

void TestStatus::stateMessages_data()
{
    QTest::addColumn<Publications>("publications");
    QTest::addColumn<Status::IconName>("serverState");
    QTest::addColumn<Status::IconName>("userState");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("notifications");

    const QString status = server + "/status";
    const QString join = QStringLiteral("REJOINDRE");
    const QString play = QStringLiteral("Connexion a Morv");
    const auto off = Status::OFFLINE;
    // A state read from the payload picks the icon it belongs to; which topic it came on does not
    // matter, as the ONLINE and ROAD rows show.
    QTest::newRow("CAN_CONNECT by name allows to connect and notifies")
        << Publications{{"/state", "CAN_CONNECT"}} << off << Status::CAN_CONNECT << play << true
        << 1;
    QTest::newRow("6 as text does the same as CAN_CONNECT")
        << Publications{{"/state", "6"}} << off << Status::CAN_CONNECT << play << true << 1;
    QTest::newRow("ONLINE on the player's state topic changes the server icon")
        << Publications{{"/state", "ONLINE"}} << Status::ONLINE << Status::IDLE << join << true
        << 0;
    QTest::newRow("a player state on the server status topic changes the player icon")
        << Publications{{status, "ROAD"}} << off << Status::ROAD << "PATIENTEZ..." << false << 0;
    QTest::newRow("OFFLINE after ONLINE shows the server offline again")
        << Publications{{status, "ONLINE"}, {status, "OFFLINE"}} << off << Status::IDLE << join
        << true << 0;
    QTest::newRow("IDLE asks to join")
        << Publications{{"/state", "IDLE"}} << off << Status::IDLE << join << true << 0;
    // SPAWN changes the player icon but leaves the caption and the enabled state as they were.
    QTest::newRow("SPAWN from idle leaves the button as it was")
        << Publications{{"/state", "SPAWN"}} << off << Status::SPAWN << join << true << 0;
    QTest::newRow("CONNECTED disables the button")
        << Publications{{"/state", "CONNECTED"}} << off << Status::CONNECTED
        << QString::fromUtf8("Connecté") << false << 0;
    QTest::newRow("DISCONNECTED allows to connect again without notifying")
        << Publications{{"/state", "DISCONNECTED"}} << off << Status::DISCONNECTED << play << true
        << 0;
    // IDLE alone does not re-enable a button that ROAD disabled.
    QTest::newRow("IDLE after ROAD keeps the button disabled")
        << Publications{{"/state", "ROAD"}, {"/state", "IDLE"}} << off << Status::IDLE << join
        << false << 0;
    // Payloads that read as NOTHING change no icon, yet while CAN_CONNECT is shown each state
    // message emits another notification: here 1 + 1 = 2.
    for (const char *nothing : {"NOTHING", "0", "42", "-1", "9", "\x01garbage\xff"}) {
        QTest::addRow("%s changes no icon", nothing)
            << Publications{{"/state", nothing}} << off << Status::IDLE << join << true << 0;
        QTest::addRow("%s while allowed to connect notifies again", nothing)
            << Publications{{"/state", "CAN_CONNECT"}, {"/state", nothing}} << off
            << Status::CAN_CONNECT << play << true << 2;
    }
    // CAN_CONNECT gives 1, ONLINE 2, OFFLINE 3, since server states leave the player's icon on
    // CAN_CONNECT.
    QTest::newRow("two server states while allowed to connect notify twice more")
        << Publications{{"/state", "CAN_CONNECT"}, {status, "ONLINE"}, {status, "OFFLINE"}} << off
        << Status::CAN_CONNECT << play << true << 3;
    // SPAWN replaces CAN_CONNECT on the player's icon and adds no notification, so the count stays
    // at 1.
    QTest::newRow("SPAWN after CAN_CONNECT keeps the caption and the button")
        << Publications{{"/state", "CAN_CONNECT"}, {"/state", "SPAWN"}} << off << Status::SPAWN
        << play << true << 1;
}

void TestStatus::stateMessages()
{
    QFETCH(Publications, publications);
    QFETCH(Status::IconName, serverState);
    QFETCH(Status::IconName, userState);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QFETCH(int, notifications);

    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    // Created after login, so only the actions caused by these publications are counted.
    QSignalSpy actions(panel.get(), &Status::action);
    QVERIFY(publishAndSync(*panel, publications));
    QCOMPARE(shownIcon(serverIcon(*panel)), serverState);
    QCOMPARE(shownIcon(userIcon(*panel)), userState);
    QCOMPARE(button(*panel)->text(), caption);
    QCOMPARE(button(*panel)->isEnabled(), enabled);
    QCOMPARE(actions.count(), notifications);
    // Messages alone never start a road or a game: every action they emit is a notification.
    for (const QList<QVariant> &emitted : qAsConst(actions))
        QCOMPARE(emitted.at(0).value<Status::Action>(), Status::ACT_NOTIFICATION);
}

// A state payload is an enumerator's name or a decimal number fitting an int, exactly; any other
// text reads as NOTHING.
void TestStatus::stateReading_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Status::IconName>("read");

    // Every enumerator in both forms, including NOTHING as "NOTHING" and as "0".
    const QMetaEnum names = QMetaEnum::fromType<Status::IconName>();
    for (int i = 0; i < names.keyCount(); ++i) {
        const auto state = Status::IconName(names.value(i));
        QTest::addRow("%s by name reads as itself", names.key(i))
            << QByteArray(names.key(i)) << state;
        QTest::addRow("%d in decimal reads as %s", names.value(i), names.key(i))
            << QByteArray::number(names.value(i)) << state;
    }
    const auto nothing = Status::NOTHING;
    QTest::newRow("42 reads as nothing") << QByteArray("42") << nothing;
    QTest::newRow("-1 reads as nothing") << QByteArray("-1") << nothing;
    // Leading zeros are accepted, so "06" is 6.
    QTest::newRow("a leading zero is still decimal: 06 reads as CAN_CONNECT")
        << QByteArray("06") << Status::CAN_CONNECT;
    QTest::newRow("-0 is the number 0 and reads as nothing") << QByteArray("-0") << nothing;
    // The largest int fits but names no enumerator.
    QTest::newRow("the largest int reads as nothing") << QByteArray("2147483647") << nothing;
    // Cut to 32 bits, 4294967302 would become 6; it must be rejected as out of range instead.
    QTest::newRow("2^32 + 6 does not fit an int and reads as nothing, not CAN_CONNECT")
        << QByteArray("4294967302") << nothing;
    QTest::newRow("-(2^32) + 6 does not fit an int and reads as nothing")
        << QByteArray("-4294967290") << nothing;
    QTest::newRow("a blank before 7 reads as nothing") << QByteArray(" 7") << nothing;
    QTest::newRow("a blank after 7 reads as nothing") << QByteArray("7 ") << nothing;
    QTest::newRow("a line break after 7 reads as nothing") << QByteArray("7\n") << nothing;
    QTest::newRow("a plus sign before 6 reads as nothing") << QByteArray("+6") << nothing;
    QTest::newRow("a lone minus reads as nothing") << QByteArray("-") << nothing;
    QTest::newRow("an empty payload reads as nothing") << QByteArray() << nothing;
    QTest::newRow("6.0 reads as nothing") << QByteArray("6.0") << nothing;
    // Only ASCII digits count: other scripts' digits, here given as UTF-8 bytes, are not numbers.
    QTest::newRow("an Arabic-Indic six reads as nothing") << QByteArray("\u0666") << nothing;
    QTest::newRow("a fullwidth six reads as nothing") << QByteArray("\uFF16") << nothing;
    QTest::newRow("a blank before a name reads as nothing")
        << QByteArray(" CAN_CONNECT") << nothing;
    QTest::newRow("a name in lower case reads as nothing") << QByteArray("can_connect") << nothing;
    QTest::newRow("a name with its class scope reads as nothing")
        << QByteArray("Status::CAN_CONNECT") << nothing;
    QTest::newRow("two names joined by | read as nothing") << QByteArray("IDLE|ROAD") << nothing;
}

void TestStatus::stateReading()
{
    QFETCH(QByteArray, payload);
    QFETCH(Status::IconName, read);

    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    QSignalSpy actions(panel.get(), &Status::action);
    // The reading shows as the icon it changes. The payload comes twice, after states that put
    // each icon on a different state each time, so that no reading hides behind the icon shown.
    const QMetaEnum names = QMetaEnum::fromType<Status::IconName>();
    // Round one puts the player on ROAD and the server on ONLINE; round two puts them on IDLE and
    // OFFLINE. Each round publishes the payload last.
    const std::pair<Status::IconName, Status::IconName> before[] = {
        {Status::ROAD, Status::ONLINE}, {Status::IDLE, Status::OFFLINE}};
    Status::IconName seen = Status::NOTHING;
    // For payload "ROAD", round one leaves the player's icon on ROAD and hides it, but round two
    // changes it from IDLE to ROAD, so seen becomes ROAD. A payload reading NOTHING changes
    // neither icon, and seen stays NOTHING.
    for (const auto &[user, serverState] : before) {
        QVERIFY(publishAndSync(*panel, {{"/state", names.valueToKey(user)},
                                        {"/state", names.valueToKey(serverState)},
                                        {"/state", payload}}));
        if (shownIcon(serverIcon(*panel)) != serverState)
            seen = shownIcon(serverIcon(*panel));
        if (shownIcon(userIcon(*panel)) != user)
            seen = shownIcon(userIcon(*panel));
    }
    QCOMPARE(seen, read);
    // CAN_CONNECT is heard as well: a notification each time it comes.
    QCOMPARE(actions.count(), read == Status::CAN_CONNECT ? 2 : 0);
}

void TestStatus::clicks_data()
{
    QTest::addColumn<QByteArrayList>("states");
    QTest::addColumn<QList<Status::Action>>("emitted");
    QTest::addColumn<bool>("reenabled"); // one second after the click

    using Actions = QList<Status::Action>;
    QTest::newRow("a click while allowed to connect plays")
        << QByteArrayList{"CAN_CONNECT"} << Actions{Status::ACT_PLAY} << true;
    QTest::newRow("a click while disconnected plays")
        << QByteArrayList{"DISCONNECTED"} << Actions{Status::ACT_PLAY} << true;
    // With no state published the player is still idle, so the click joins the queue and the
    // button stays off.
    QTest::newRow("a click while idle joins the queue")
        << QByteArrayList{} << Actions{Status::ACT_ROAD} << false;
    // After SPAWN the click emits nothing and the button is never disabled.
    QTest::newRow("a click after SPAWN does nothing")
        << QByteArrayList{"CAN_CONNECT", "SPAWN"} << Actions{} << true;
}

void TestStatus::clicks()
{
    QFETCH(QByteArrayList, states);
    QFETCH(QList<Status::Action>, emitted);
    QFETCH(bool, reenabled);

    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    Publications publications;
    for (const QByteArray &state : states)
        publications.append({"/state", state});
    QVERIFY(publishAndSync(*panel, publications));
    QPushButton *actionButton = button(*panel);
    // Every row starts from an enabled button.
    QVERIFY(actionButton->isEnabled());

    QList<Status::Action> actions;
    // Only the road and play actions are collected; notifications are not the subject here.
    connect(panel.get(), &Status::action, panel.get(), [&](Status::Action a) {
        if (a != Status::ACT_NOTIFICATION)
            actions << a;
    });
    QTest::mouseClick(actionButton, Qt::LeftButton);
    QCOMPARE(actions, emitted);
    // A click that emits an action disables the button at once; one that emits nothing leaves it
    // enabled.
    QCOMPARE(actionButton->isEnabled(), emitted.isEmpty());
    if (reenabled)
        QTRY_VERIFY_WITH_TIMEOUT(actionButton->isEnabled(), 3000);
    // Checked again after the wait: re-enabling emits no further action.
    QCOMPARE(actions, emitted);
}

void TestStatus::playClickReenablesAfterOneSecondEvenWhenConnectedCameBetween()
{
    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    QVERIFY(publishAndSync(*panel, {{"/state", "CAN_CONNECT"}}));
    QSignalSpy actions(panel.get(), &Status::action);
    QPushButton *actionButton = button(*panel);
    QElapsedTimer sinceClick;
    sinceClick.start();
    QTest::mouseClick(actionButton, Qt::LeftButton);
    QTest::mouseClick(actionButton, Qt::LeftButton); // disabled: no second start
    QCOMPARE(actions.count(), 1);
    QCOMPARE(actions.at(0).at(0).value<Status::Action>(), Status::ACT_PLAY);

    // CONNECTED arrives while the button is still disabled from the click.
    QVERIFY(publishAndSync(*panel, {{"/state", "CONNECTED"}}));
    // If the sync alone took most of a second, the button may already be enabled again, and the
    // test could not show CONNECTED arriving in between.
    if (sinceClick.elapsed() >= 900)
        QSKIP("The broker took most of the second to deliver the state: nothing came between");
    QCOMPARE(actionButton->text(), QString::fromUtf8("Connecté"));
    QVERIFY(!actionButton->isEnabled());
    // The click's re-enable happens even though CONNECTED disables the button on its own; 900 ms
    // leaves slack below the one second timer.
    QTRY_VERIFY_WITH_TIMEOUT(actionButton->isEnabled(), 3000);
    QVERIFY2(sinceClick.elapsed() >= 900, qPrintable(QString::number(sinceClick.elapsed())));
    // Re-enabling keeps the caption CONNECTED set.
    QCOMPARE(actionButton->text(), QString::fromUtf8("Connecté"));
    QCOMPARE(actions.count(), 1);
}

void TestStatus::idleClickStaysDisabledAfterIdleMessage()
{
    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    QSignalSpy actions(panel.get(), &Status::action);
    // The panel starts idle, so the first click is a join.
    QTest::mouseClick(button(*panel), Qt::LeftButton);
    QCOMPARE(actions.count(), 1);
    QCOMPARE(actions.at(0).at(0).value<Status::Action>(), Status::ACT_ROAD);
    // An IDLE message does not undo the click's disable; CAN_CONNECT, published next, does.
    QVERIFY(publishAndSync(*panel, {{"/state", "IDLE"}}));
    QCOMPARE(button(*panel)->text(), QStringLiteral("REJOINDRE"));
    QVERIFY(!button(*panel)->isEnabled());
    QVERIFY(publishAndSync(*panel, {{"/state", "CAN_CONNECT"}}));
    QVERIFY(button(*panel)->isEnabled());
}

void TestStatus::newLoginOffersTheJoinAgainOnlyWhenIdle_data()
{
    QTest::addColumn<Publications>("lastRoad");
    QTest::addColumn<bool>("joinClicked");
    QTest::addColumn<Publications>("afterClick");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled"); // once the new login has handed its credentials

    const QString join = QStringLiteral("REJOINDRE");
    QTest::newRow("a join clicked on the last road is offered again")
        << Publications{} << true << Publications{{"/state", "IDLE"}} << join << true;
    QTest::newRow("idle again after the last road's queue")
        << Publications{{"/state", "ROAD"}, {"/state", "IDLE"}} << false << Publications{} << join
        << true;
    QTest::newRow("in the queue the button still waits")
        << Publications{{"/state", "ROAD"}} << false << Publications{} << "PATIENTEZ..." << false;
    QTest::newRow("connected the button stays disabled")
        << Publications{{"/state", "CONNECTED"}} << false << Publications{}
        << QString::fromUtf8("Connecté") << false;
}

// Each row first reaches a disabled button, then calls connectToBroker again on the same panel and
// checks how the button comes out.
void TestStatus::newLoginOffersTheJoinAgainOnlyWhenIdle()
{
    QFETCH(Publications, lastRoad);
    QFETCH(bool, joinClicked);
    QFETCH(Publications, afterClick);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);

    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    QVERIFY(publishAndSync(*panel, lastRoad));
    QSignalSpy actions(panel.get(), &Status::action);
    if (joinClicked)
        QTest::mouseClick(button(*panel), Qt::LeftButton);
    QCOMPARE(actions.count(), joinClicked ? 1 : 0);
    // Within that road nothing enables it again.
    QVERIFY(publishAndSync(*panel, afterClick));
    // Every row reaches this point with the button disabled.
    QVERIFY(!button(*panel)->isEnabled());

    // The next login's credentials: the road starts again.
    QSignalSpy statuses(panel.get(), &Status::status);
    // Called again on a connected panel, as a new login would do.
    panel->connectToBroker(clientId, bob, bobPassword);
    // Checked straight after the call, before any status arrives: connectToBroker itself sets the
    // caption and enabled state from the shown state.
    QCOMPARE(button(*panel)->text(), caption);
    QCOMPARE(button(*panel)->isEnabled(), enabled);
    QVERIFY(statuses.wait(10000));
    QCOMPARE(statuses.at(0).at(0).value<Status::Event>(), Status::Success);
    QTRY_VERIFY_WITH_TIMEOUT(subscribed(*panel, bob), 10000);
    // Still the same once the new session is subscribed.
    QCOMPARE(button(*panel)->isEnabled(), enabled);
    if (enabled) {
        actions.clear();
        // When enabled, the button gives a fresh join that disables it again.
        QTest::mouseClick(button(*panel), Qt::LeftButton);
        QCOMPARE(actions.count(), 1);
        QCOMPARE(actions.at(0).at(0).value<Status::Action>(), Status::ACT_ROAD);
        QVERIFY(!button(*panel)->isEnabled());
    }
}

void TestStatus::errorSlotReportsOnlyErrors_data()
{
    QTest::addColumn<QMqttClient::ClientError>("error");
    QTest::addColumn<QString>("code"); // null: no status
    QTest::newRow("NoError reports nothing") << QMqttClient::NoError << QString();
    QTest::newRow("a refused user name or password reports 4")
        << QMqttClient::BadUsernameOrPassword << "4";
    QTest::newRow("a transport error reports 256") << QMqttClient::TransportInvalid << "256";
}

void TestStatus::errorSlotReportsOnlyErrors()
{
    QFETCH(QMqttClient::ClientError, error);
    QFETCH(QString, code);
    Status panel(nullptr);
    QSignalSpy statuses(&panel, &Status::status);
    const int logBefore = capturedLog.size();
    // A private slot can be called only through the meta-object, and the Q_ARG type must match the
    // slot's declared parameter type.
    QVERIFY(
        QMetaObject::invokeMethod(&panel, "errorChanged", Q_ARG(QMqttClient::ClientError, error)));
    const QString name =
        QString::fromLatin1(QMetaEnum::fromType<QMqttClient::ClientError>().valueToKey(error));
    // Each call logs exactly one line holding the error's enum key.
    QCOMPARE(capturedLog.mid(logBefore), QStringList({"errorChanged QMqttClient::" + name}));
    // NoError emits no status. Any other error emits Error with the enum's value as decimal text,
    // for example BadUsernameOrPassword as "4".
    QCOMPARE(statuses.count(), code.isNull() ? 0 : 1);
    if (!code.isNull()) {
        QCOMPARE(statuses.at(0).at(0).value<Status::Event>(), Status::Error);
        QCOMPARE(statuses.at(0).at(1).toString(), code);
    }
}

void TestStatus::sslSlotOnlyLogs()
{
    Status panel(nullptr);
    QSignalSpy statuses(&panel, &Status::status);
    QSignalSpy actions(&panel, &Status::action);
    const int logBefore = capturedLog.size();
    QVERIFY(QMetaObject::invokeMethod(
        &panel, "sslErrorOccurred",
        Q_ARG(QAbstractSocket::SocketError, QAbstractSocket::RemoteHostClosedError)));
    QCOMPARE(capturedLog.mid(logBefore),
             QStringList({"ssl QAbstractSocket::RemoteHostClosedError"}));
    // The slot only logs: it emits neither a status nor an action.
    QCOMPARE(statuses.count() + actions.count(), 0);
}

void TestStatus::failures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("certificate"); // -1: nothing listens
    QTest::addColumn<QString>("code");

    // mosquitto 2.0 answers a bad password on MQTT 3.1.1 with CONNACK code 5.
    QTest::newRow("a wrong password reports the broker's refusal code")
        << "wrong" << int(Broker::Certificate::Server) << "5";
    // Without a listener, the error surfaces as the transport code 256, like the two certificate
    // rows below.
    QTest::newRow("nothing listening reports a transport error") << bobPassword << -1 << "256";
    QTest::newRow("an untrusted certificate is refused")
        << bobPassword << int(Broker::Certificate::Untrusted) << "256";
    QTest::newRow("a certificate for another host name is refused")
        << bobPassword << int(Broker::Certificate::OtherHost) << "256";
}

void TestStatus::failures()
{
    QFETCH(QString, password);
    QFETCH(int, certificate);
    QFETCH(QString, code);

    // For the -1 row the broker is not restarted, so nothing listens on the port.
    broker.stop();
    if (certificate >= 0) {
        broker.setCertificate(Broker::Certificate(certificate));
        QVERIFY2(broker.start(panelPort), qPrintable(broker.errorString()));
    }
    Status panel(nullptr);
    QSignalSpy statuses(&panel, &Status::status);
    panel.connectToBroker(clientId, bob, password);
    QVERIFY(statuses.wait(10000));
    QCOMPARE(statuses.count(), 1);
    QCOMPARE(statuses.at(0).at(0).value<Status::Event>(), Status::Error);
    QCOMPARE(statuses.at(0).at(1).toString(), code);
    // A failed login creates no subscriptions.
    QCOMPARE(panel.findChildren<QMqttSubscription *>().size(), 0);
    broker.stop(); // the next test starts the usual one
}

void TestStatus::brokerStoppedMidSessionThenReconnects()
{
    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    // Puts a value in the players label and a state on the player's icon, to see whether they
    // survive the broker going away.
    QVERIFY(publishAndSync(*panel, {{server + "/online/players", "21"}, {"/state", "ROAD"}}));
    QSignalSpy statuses(panel.get(), &Status::status);

    broker.stop();
    // Losing the broker is reported once as Error with the transport code "256".
    QVERIFY(statuses.wait(10000));
    QCOMPARE(statuses.at(0).at(0).value<Status::Event>(), Status::Error);
    QCOMPARE(statuses.at(0).at(1).toString(), QStringLiteral("256"));
    // Called directly, cleanup restarts the broker on the same port and gives the publisher a new
    // session.
    cleanup(); // the broker back, on the same port
    // What was shown stays.
    QCOMPARE(playersLabel(*panel)->text(), QStringLiteral("21/0"));
    QCOMPARE(shownIcon(userIcon(*panel)), Status::ROAD);

    panel->connectToBroker(clientId, bob, bobPassword);
    // The second status, after the error, is the reconnect's Success.
    QTRY_COMPARE_WITH_TIMEOUT(statuses.count(), 2, 10000);
    QCOMPARE(statuses.at(1).at(0).value<Status::Event>(), Status::Success);
    QTRY_VERIFY_WITH_TIMEOUT(subscribed(*panel, bob), 10000);
    QVERIFY(publishAndSync(*panel, {{server + "/online/limit", "64"}}));
    // The online count from before the stop is combined with the limit received after it: "21/64".
    QCOMPARE(playersLabel(*panel)->text(), QStringLiteral("21/64"));
    // Nothing more is reported once the session is back.
    QCOMPARE(statuses.count(), 2);
}

void TestStatus::secondConnectWhileConnectedStartsAfresh()
{
    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    QSignalSpy statuses(panel.get(), &Status::status);
    // A second login as the other user while the first session is still up.
    panel->connectToBroker(clientId, alice, alicePassword);
    QVERIFY(statuses.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(subscribed(*panel, alice), 10000);
    // Replacing the first session produces no Error, only the new Success.
    QCOMPARE(statuses.count(), 1);
    QCOMPARE(statuses.at(0).at(0).value<Status::Event>(), Status::Success);

    // The player's topics are now alice's, and bob's are no longer followed.
    QVERIFY(!subscription(*panel, userFilter(bob)));
    // One message goes to the new user's topics and one to the old user's; only the first may
    // arrive.
    QVERIFY(publishAndSync(*panel, {{root + "/users/alice/road/position", "3"},
                                    {bobTopics + "/connect/remaining", "bob's"}}));
    // Position 3 with no queue size received yet reads "3/0".
    QCOMPARE(queueLabel(*panel)->text(), QStringLiteral("3/0"));
    // The old user's remaining time never reached the panel.
    QCOMPARE(infoLabel(*panel)->text(), QString());
    QCOMPARE(statuses.count(), 1);
}

void TestStatus::secondConnectWhileConnectingGivesOneSuccess()
{
    Status panel(nullptr);
    QSignalSpy statuses(&panel, &Status::status);
    QSignalSpy actions(&panel, &Status::action);
    panel.connectToBroker(clientId, bob, bobPassword);
    // A second call before the first login has finished.
    panel.connectToBroker(clientId, bob, bobPassword);
    QVERIFY(statuses.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(subscribed(panel, bob), 10000);
    // One session with one subscription each: a message is handled once.
    QVERIFY(publishAndSync(panel, {{"/state", "CAN_CONNECT"}}));
    QCOMPARE(statuses.count(), 1);
    QCOMPARE(statuses.at(0).at(0).value<Status::Event>(), Status::Success);
    // A single CAN_CONNECT notification shows the message was handled once; duplicate
    // subscriptions would have handled it twice.
    QCOMPARE(actions.count(), 1);
    int inPlace = 0;
    for (QMqttSubscription *each : panel.findChildren<QMqttSubscription *>())
        inPlace += each->state() == QMqttSubscription::Subscribed ? 1 : 0;
    // Exactly two subscriptions end up in place, not four.
    QCOMPARE(inPlace, 2);
}

void TestStatus::logCarriesNoCredential()
{
    // What the panel logs through a refused password, two users' sessions and their messages:
    // passwords and the client id never, the user names only as part of the player's topics.
    const int logBefore = capturedLog.size();
    QString refusal;
    {
        Status refused(nullptr);
        QSignalSpy statuses(&refused, &Status::status);
        refused.connectToBroker(clientId, bob, bobPassword + "-wrong");
        QVERIFY(statuses.wait(10000));
        QCOMPARE(statuses.at(0).at(0).value<Status::Event>(), Status::Error);
        // Maps the code carried by the status back to its ClientError key, so the matching
        // errorChanged line can be looked for in the log.
        refusal = QString::fromLatin1(QMetaEnum::fromType<QMqttClient::ClientError>().valueToKey(
            statuses.at(0).at(1).toString().toInt()));
    }
    std::unique_ptr<Status> panel = connectedPanel();
    QVERIFY(panel);
    QVERIFY(publishAndSync(*panel, {{"/state", "CAN_CONNECT"}, {"/road/position", "4"}}));
    QSignalSpy statuses(panel.get(), &Status::status);
    panel->connectToBroker(clientId, alice, alicePassword);
    QVERIFY(statuses.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(subscribed(*panel, alice), 10000);
    QVERIFY(publishAndSync(*panel, {{root + "/users/alice/state", "ROAD"}}));

    const QStringList lines = capturedLog.mid(logBefore);
    // Exactly two lines report reaching Connected over the three connect calls.
    QCOMPARE(lines.filter(QStringLiteral("Status::stateChanged QMqttClient::Connected")).size(), 2);
    QVERIFY2(lines.contains("errorChanged QMqttClient::" + refusal), qPrintable(refusal));
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(bobPassword) && !line.contains(alicePassword), qPrintable(line));
        QVERIFY2(!line.contains(clientId), qPrintable(line));
        // Topic names appear in the log as QMqttTopicName output; removing those prefixes leaves
        // any other mention of a user name to fail the check.
        QString rest = line;
        rest.remove(QStringLiteral("QMqttTopicName(\"") + bobTopics + '/');
        rest.remove(QStringLiteral("QMqttTopicName(\"") + root + "/users/alice/");
        // The printed line is cut to 200 characters to keep a failure message short.
        QVERIFY2(!rest.contains(bob) && !rest.contains(alice), qPrintable(line.left(200)));
    }
}

// QTEST_MAIN creates the application and runs the slots; the moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestStatus)
#include "tst_status.moc"
