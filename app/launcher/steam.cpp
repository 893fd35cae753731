#include "steam.h"

#include <QDebug>
#include <QLibrary>
#include <QStringDecoder>

namespace {
const QString notRunningCause = QStringLiteral(
    "Steam ne s'est pas initialisé correctement, veuillez redémarrer steam, et appuyer sur le "
    "bouton ci-dessous ou fermer et relancer l'application");
const QString notInitCause = QStringLiteral(
    "Steam n'a pas été détecté sur votre ordinateur, veuillez démarrer steam et appuyer sur le "
    "bouton ci-dessous ou fermer et relancer l'application");
} // namespace

Steam::Steam() = default;

// The library stays loaded and the API initialised until the process ends: deleting the library
// object unloads nothing.
Steam::~Steam()
{
    delete library;
}

void Steam::load()
{
    emit status(DLLLoading, QString());
    if (loaded) {
        emit status(DLLLoaded, QString());
        return;
    }

    // Each attempt gets a library object of its own. Deleting the one before never unloads the
    // file it may have loaded, so the entry points it resolved stay valid.
    delete library;
    library = new QLibrary(QStringLiteral("./steam_api64.dll"));
    qDebug() << library->isLoaded();
    if (!library->load()) {
        emit status(DLLLoadFailed, library->errorString());
        qDebug() << library->errorString();
        return;
    }

    if (!resolve(SteamAPI_InitFlat, "SteamAPI_InitFlat") ||
        !resolve(SteamAPI_IsSteamRunning, "SteamAPI_IsSteamRunning") ||
        !resolve(SteamAPI_SteamUser_v023, "SteamAPI_SteamUser_v023") ||
        !resolve(SteamAPI_ISteamUser_GetSteamID, "SteamAPI_ISteamUser_GetSteamID") ||
        !resolve(SteamAPI_SteamFriends_v017, "SteamAPI_SteamFriends_v017") ||
        !resolve(SteamAPI_ISteamFriends_GetPersonaName, "SteamAPI_ISteamFriends_GetPersonaName"))
        return;

    loaded = true;
    emit status(DLLLoaded, QString());
}

// Looks up one entry point unless an earlier attempt already found it.
template <typename Function> bool Steam::resolve(Function &entry, const char *name)
{
    if (entry)
        return true;
    entry = reinterpret_cast<Function>(library->resolve(name));
    if (!entry) {
        emit status(FunctionMissing, QString::fromLatin1(name));
        return false;
    }
    qDebug("%s function loaded", name);
    return true;
}

void Steam::init()
{
    if (!SteamAPI_IsSteamRunning) {
        qDebug() << "FunctionNotLoaded";
        emit status(FunctionNotLoaded, QString());
        return;
    }
    if (!SteamAPI_IsSteamRunning()) {
        qDebug() << "SteamNotRunning";
        emit status(SteamNotRunning, notRunningCause);
        return;
    }

    if (SteamAPI_InitFlat) {
        char message[1024] = {};
        if (SteamAPI_InitFlat(&message) == 0) {
            if (SteamAPI_SteamUser_v023 && SteamAPI_ISteamUser_GetSteamID)
                steamIdText =
                    QString::number(SteamAPI_ISteamUser_GetSteamID(SteamAPI_SteamUser_v023()), 16);
            if (SteamAPI_SteamFriends_v017 && SteamAPI_ISteamFriends_GetPersonaName) {
                const char *name =
                    SteamAPI_ISteamFriends_GetPersonaName(SteamAPI_SteamFriends_v017());
                // A plain UTF-8 decode would drop a leading U+FEFF, which is part of the name.
                QStringDecoder decode(QStringDecoder::Utf8,
                                      QStringDecoder::Flag::Stateless |
                                          QStringDecoder::Flag::ConvertInitialBom);
                personaNameText = name ? QString(decode(QByteArrayView(name))) : QString();
            }
            emit status(OK, QString());
            return;
        }
        // The API need not terminate a message that fills the whole buffer.
        const auto length = qsizetype(qstrnlen(message, sizeof message));
        qDebug().noquote() << "steam msg" << QString::fromUtf8(message, length);
    }

    qDebug() << "SteamNotInit";
    emit status(SteamNotInit, notInitCause);
}

QString Steam::steamId() const
{
    return steamIdText;
}

QString Steam::personaName() const
{
    return personaNameText;
}
