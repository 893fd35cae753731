#pragma once

#include <QObject>
#include <QString>

class QLibrary;

// Outcome of each step of the bridge; sent by value and logged as its number.
enum SteamStatus {
    DLLLoading = 0,
    DLLLoaded = 1,
    DLLLoadFailed = 2,
    FunctionMissing = 3,
    FunctionNotLoaded = 4,
    SteamNotRunning = 5,
    SteamNotInit = 6,
    OK = 7,
};

// Reads the player's Steam ID and persona name from the Steam client's flat C API, loaded at run
// time from "./steam_api64.dll". Every step reports through `status`, synchronously.
class Steam : public QObject
{
    Q_OBJECT

public:
    Steam();
    ~Steam() override;

    void load();
    void init();
    QString steamId() const;
    QString personaName() const;

signals:
    void status(SteamStatus value, QString cause);

private:
    using InitFlatFunction = int (*)(char (*message)[1024]);
    using IsSteamRunningFunction = bool (*)();
    using SteamUserFunction = void *(*)();
    using GetSteamIdFunction = quint64 (*)(void *user);
    using SteamFriendsFunction = void *(*)();
    using GetPersonaNameFunction = const char *(*)(void *friends);

    template <typename Function> bool resolve(Function &entry, const char *name);

    InitFlatFunction SteamAPI_InitFlat = nullptr;
    IsSteamRunningFunction SteamAPI_IsSteamRunning = nullptr;
    SteamUserFunction SteamAPI_SteamUser_v023 = nullptr;
    GetSteamIdFunction SteamAPI_ISteamUser_GetSteamID = nullptr;
    SteamFriendsFunction SteamAPI_SteamFriends_v017 = nullptr;
    GetPersonaNameFunction SteamAPI_ISteamFriends_GetPersonaName = nullptr;
    bool loaded = false;
    QLibrary *library = nullptr;
    QString steamIdText;
    QString personaNameText;
};
