/*
 * Builds one filled-in sample of each schema message, picked to reach edge cases. They include
 * non-ASCII and emoji text, negative and extreme integers, Durations with negative or out-of-range
 * parts, a repeated field holding an all-default element, and nested messages. everyType wraps
 * each sample in a QVariant next to its dotted protobuf name, for tests that go over every type.
 */
#include "samples.h"

namespace samples {

google::protobuf::Timestamp timestamp()
{
    google::protobuf::Timestamp value;
    value.setSeconds(1734220800);
    value.setNanos(123456789);
    return value;
}

// Seconds and nanos are stored exactly as given, with no normalising, so callers can build
// negative and out-of-range values.
google::protobuf::Duration duration(qint64 seconds, qint32 nanos)
{
    google::protobuf::Duration value;
    value.setSeconds(seconds);
    value.setNanos(nanos);
    return value;
}

commons::Mqtt mqtt()
{
    commons::Mqtt value;
    value.setClientId(QStringLiteral("launcher-76561198000000000"));
    value.setUsername(QStringLiteral("joueur-ÉÀ"));
    value.setPassword(QStringLiteral("s3cr3t/pa$$"));
    value.setIsLogin(true);
    return value;
}

commons::InGamePlayer inGamePlayer()
{
    commons::InGamePlayer value;
    value.setPlayerId(-42);
    value.setActive(true);
    value.setLastName(QStringLiteral("Dupré"));
    value.setFirstName(QStringLiteral("Zoë"));
    value.setBusinessName(QStringLiteral("Garage « Le Piston »"));
    return value;
}

commons::Settings settings()
{
    commons::Settings value;
    value.setAppVersion(QStringLiteral("3.4.0-beta.57"));
    value.setClosedAccess(commons::UserLevelGadget::VIP_PLUS);
    value.setIsOpen(true);
    value.setMaxSlot(128);
    value.setReservedPlace(commons::UserLevelGadget::STAFF);
    // A negative value in this field, to carry a negative int through the encoding.
    value.setWhitelistLimit(-1);
    value.setFivemServer(QStringLiteral("connect 203.0.113.7:30120"));
    value.setTeamspeakServer(QStringLiteral("ts3server://203.0.113.7?port=9987"));
    // One entry with zero nanos, one with a small nanos value, and one with both parts negative,
    // its nanos at the lowest value a Duration allows.
    value.setRebootAt({duration(21600, 0), duration(64800, 500), duration(-1, -999999999)});
    value.setDurationBeforeReboot(duration(900, 0));
    // 1000000000 nanos is one past the largest nanosecond value a Duration is meant to hold, so
    // this value is out of range on purpose.
    value.setDurationAfterReboot(duration(300, 1000000000));
    value.setWaitConnect(30);
    // The two qint64 extremes, for the widest possible varint encodings.
    value.setWaitSpawn(std::numeric_limits<qint64>::max());
    value.setWaitDisconnect(std::numeric_limits<qint64>::min());
    return value;
}

commons::User user()
{
    commons::User value;
    value.setDiscordId(QStringLiteral("123456789012345678"));
    value.setSteamId(QStringLiteral("110000100000abc"));
    value.setRegisterAt(timestamp());
    google::protobuf::Timestamp login;
    // A large negative seconds value, so a negative int64 goes through the encoding.
    login.setSeconds(-62135596800);
    value.setLoginAt(login);
    value.setIsWhitelist(true);
    value.setAdminLevel(commons::UserLevelGadget::ADMIN);
    value.setBanned(true);
    value.setTwitchId(QStringLiteral("twitch-1"));
    value.setTwitchName(QStringLiteral("Ñandú 🎮"));
    // A filled player next to an all-default one, whose fields all hold default values, so both
    // shapes of a repeated element are covered.
    value.setPlayers({inGamePlayer(), commons::InGamePlayer()});
    return value;
}

commons::ApplicationSettings applicationSettings()
{
    commons::ApplicationSettings value;
    value.setUid(QStringLiteral("8f14e45f-ceea-467a-9575-2c9f2b5d1c0e"));
    value.setProduct(QStringLiteral("Windows 11 Famille"));
    value.setUuid(QStringLiteral("4C4C4544-0042-3510-8052-B4C04F4E3732"));
    value.setKernel(QStringLiteral("10.0.22631"));
    value.setAlert(60);
    value.setError(100);
    return value;
}

commons::ApplicationUid applicationUid()
{
    commons::ApplicationUid value;
    value.setUid(QStringLiteral("8f14e45f-ceea-467a-9575-2c9f2b5d1c0e"));
    return value;
}

app::LoginRequest loginRequest()
{
    app::LoginRequest value;
    value.setSteamId(QStringLiteral("110000100000abc"));
    value.setSteamName(QStringLiteral("Ünïcödé 名前 🎮"));
    value.setVersion(QStringLiteral("3.4.0-beta.57"));
    return value;
}

app::LoginResponse loginResponse()
{
    app::LoginResponse value;
    value.setStatus(app::AppStatusGadget::SUCCESS);
    value.setMqtt(mqtt());
    value.setFivemServer(QStringLiteral("fivem://connect/203.0.113.7:30120"));
    value.setTsServer(QStringLiteral("ts3server://203.0.113.7?port=9987"));
    return value;
}

app::PutQueueRequest putQueueRequest()
{
    app::PutQueueRequest value;
    value.setSteamId(QStringLiteral("110000100000abc"));
    return value;
}

app::PutQueueResponse putQueueResponse()
{
    app::PutQueueResponse value;
    value.setStatus(app::AppStatusGadget::BANNED);
    value.setOnQueue(true);
    return value;
}

QList<Named> everyType()
{
    // Names are in the dotted form that protobufName produces, so each entry can be handed
    // straight to askGoogle.
    return {
        {"google.protobuf.Timestamp", QVariant::fromValue(timestamp())},
        {"google.protobuf.Duration", QVariant::fromValue(duration(-5, -500))},
        {"commons.Settings", QVariant::fromValue(settings())},
        {"commons.User", QVariant::fromValue(user())},
        {"commons.InGamePlayer", QVariant::fromValue(inGamePlayer())},
        {"commons.Mqtt", QVariant::fromValue(mqtt())},
        {"commons.ApplicationSettings", QVariant::fromValue(applicationSettings())},
        {"commons.ApplicationUid", QVariant::fromValue(applicationUid())},
        {"app.LoginRequest", QVariant::fromValue(loginRequest())},
        {"app.LoginResponse", QVariant::fromValue(loginResponse())},
        {"app.PutQueueRequest", QVariant::fromValue(putQueueRequest())},
        {"app.PutQueueResponse", QVariant::fromValue(putQueueResponse())},
    };
}

} // namespace samples
