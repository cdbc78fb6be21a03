#include "store/UserSettings.h"

#include "store/Database.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace store {

namespace {

const QString kUsers = u"users"_s;
// Oldest row first, so that a second "Public" row (an account with that
// very name) never takes the place of the delivered defaults.
const QString kByName = u"WHERE UserName = ? ORDER BY ID"_s;

QString publicName()
{
    return QString::fromLatin1(kPublicUserName);
}

} // namespace

QString findDatabaseFile(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &name : {u"kwdba.dat"_s, u"kwdb.dat"_s}) {
        const QFileInfo info(dir, name);
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return {};
}

QString openFailureMessage(const QString &path, const QString &errorText)
{
    return u"找不到数据文件： \""_s + path + u"\" "_s + errorText;
}

QString openProgramDatabase(Database &db, const QString &folder)
{
    const QString path = findDatabaseFile(folder);
    QString error;
    if (db.open(path, QString::fromLatin1(kDatabasePassword), &error))
        return {};
    return openFailureMessage(path, error);
}

QString trimCommentText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

UserSettingsStore::UserSettingsStore(Database &db) : m_query(db) {}

QString UserSettingsStore::loadedUserName() const
{
    return m_query.eof() ? QString() : m_query.fieldText(u"UserName"_s);
}

CommentSettings UserSettingsStore::current() const
{
    CommentSettings settings;
    settings.autoComment = m_query.fieldBool(u"AutoComment"_s);
    settings.commentType = m_query.fieldInt(u"CommentType"_s) == 0 ? 0 : 1;
    settings.commentText = m_query.fieldText(u"CommentText"_s);
    return settings;
}

CommentSettings UserSettingsStore::load(const QString &accountName)
{
    m_query.close();
    m_loadedFor.clear();
    m_query.selectFrom(kUsers, kByName, {accountName});
    if (!m_query.hasRows()) {
        m_query.close();
        m_query.selectFrom(kUsers, kByName, {publicName()});
    }
    m_loadedFor = accountName;
    return current();
}

void UserSettingsStore::save(const QString &accountName, const CommentSettings &settings)
{
    if (!m_query.isOpen())
        throw DatabaseError(u"the settings query is not open: no settings were loaded"_s);

    // The loaded row may belong to an account seen earlier; writing into it
    // would hand this account's settings to that one, and appending could
    // give an account that has a row a second one.
    if (accountName != m_loadedFor)
        load(accountName);

    if (m_query.hasRows() && loadedUserName() != publicName()) {
        m_query.edit();
    } else {
        m_query.append();
        m_query.setField(u"UserName"_s, accountName);
    }
    m_query.setField(u"AutoComment"_s, settings.autoComment);
    m_query.setField(u"CommentType"_s, settings.commentType == 0 ? 0 : 1);
    m_query.setField(u"CommentText"_s, trimCommentText(settings.commentText));
    try {
        m_query.post();
    } catch (...) {
        m_query.cancel();
        throw;
    }
    load(accountName);
}

} // namespace store
