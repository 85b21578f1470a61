/*
 * Lists one folder of the local disk as a flat list model and keeps the picked files by absolute
 * path. Folder changes go through go(), which resolves the path, resets the picks and calls
 * reload() to read, sort and replace all the rows on the calling thread. A filter change also
 * reloads but leaves the picks alone, so chosen() can return a file that the current filter hides.
 */
#include "file_picker_state.h"

#include "features/attachments/domain/attachment.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace velmorix {

FilePickerState::FilePickerState(QObject *parent)
    : QAbstractListModel(parent) {
    go(QDir::homePath());
}

int FilePickerState::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FilePickerState::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const Entry &entry = m_entries[std::size_t(index.row())];
    switch (role) {
    case NameRole:
        return entry.name;
    case PathRole:
        return entry.path;
    case IsFolderRole:
        return entry.folder;
    case SizeTextRole:
        return entry.sizeText;
    case SelectedRole:
        return m_selected.contains(entry.path);
    default:
        return {};
    }
}

QHash<int, QByteArray> FilePickerState::roleNames() const {
    return {{NameRole, "name"},
            {PathRole, "path"},
            {IsFolderRole, "isFolder"},
            {SizeTextRole, "sizeText"},
            {SelectedRole, "selected"}};
}

bool FilePickerState::canGoUp() const {
    return !QDir(m_folder).isRoot();
}

void FilePickerState::setFilters(const QStringList &filters) {
    if (m_filters == filters)
        return;
    m_filters = filters;
    // Back to the first filter, because the old index may lie past the end of the new list and
    // reload() uses it unchecked.
    m_filterIndex = 0;
    Q_EMIT filtersChanged();
    reload();
}

void FilePickerState::setFilterIndex(int index) {
    if (index < 0 || index >= m_filters.size() || index == m_filterIndex)
        return;
    m_filterIndex = index;
    Q_EMIT filtersChanged();
    reload();
}

QStringList FilePickerState::patternsOf(const QString &filter) {
    // Takes the text inside the first parentheses, or the whole filter when there are none.
    // "Photos (*.png *.jpg)" gives "*.png" and "*.jpg"; empty parentheses give "*".
    static const QRegularExpression inParentheses(QStringLiteral("\\(([^)]*)\\)"));
    const QRegularExpressionMatch match = inParentheses.match(filter);
    const QString list = match.hasMatch() ? match.captured(1) : filter;
    QStringList patterns = list.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (patterns.isEmpty())
        patterns << QStringLiteral("*");
    return patterns;
}

bool FilePickerState::go(const QString &path) {
    QString target = path.trimmed();
    if (target.startsWith(QStringLiteral("~")))
        target = QDir::homePath() + target.mid(1);
    if (target.startsWith(QStringLiteral("file:")))
        target = QUrl(target).toLocalFile();
    // A relative path starts from the shown folder, so "sub" typed in /home/a means /home/a/sub;
    // an absolute path ignores it.
    const QFileInfo info(QDir(m_folder.isEmpty() ? QDir::homePath() : m_folder), target);
    if (!info.exists())
        return false;
    QString file;
    QString folder = info.absoluteFilePath();
    if (!info.isDir()) {
        file = info.absoluteFilePath();
        folder = info.absolutePath();
    }
    // Resolves links and ".." and comes back empty when that fails. No member has been changed up
    // to here, so a refused path leaves the shown folder and the picks as they were.
    folder = QDir(folder).canonicalPath();
    if (folder.isEmpty())
        return false;
    m_folder = folder;
    m_selected.clear();
    if (!file.isEmpty())
        m_selected << QFileInfo(file).absoluteFilePath();
    // Runs before folderChanged because that signal also announces the error text, which reload()
    // sets.
    reload();
    Q_EMIT folderChanged();
    Q_EMIT selectionChanged();
    return true;
}

void FilePickerState::goUp() {
    if (!canGoUp())
        return;
    QDir dir(m_folder);
    dir.cdUp();
    go(dir.absolutePath());
}

void FilePickerState::activate(int row, bool extend) {
    if (row < 0 || row >= int(m_entries.size()))
        return;
    const Entry &entry = m_entries[std::size_t(row)];
    if (entry.folder) {
        // The reload inside go() clears the rows, so `entry` dangles afterwards and must not be
        // used. go() itself works on a copy of the path.
        go(entry.path);
        return;
    }
    if (!extend)
        m_selected = {entry.path};
    else if (m_selected.contains(entry.path))
        m_selected.removeAll(entry.path);
    else
        m_selected << entry.path;
    // All rows are refreshed, since a plain click can also unselect rows elsewhere. The list has
    // at least the clicked row, so the last index is valid.
    Q_EMIT dataChanged(index(0), index(int(m_entries.size()) - 1), {SelectedRole});
    Q_EMIT selectionChanged();
}

QList<QUrl> FilePickerState::chosen() const {
    QList<QUrl> urls;
    for (const QString &path : m_selected)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

void FilePickerState::reload() {
    QDir dir(m_folder);
    const QStringList patterns =
        m_filters.isEmpty() ? QStringList{QStringLiteral("*")} : patternsOf(m_filters[m_filterIndex]);
    QCollator collator;
    // Compares digit runs as numbers, so "photo2" sorts before "photo10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto byName = [&collator](const QFileInfo &a, const QFileInfo &b) {
        return collator.compare(a.fileName(), b.fileName()) < 0;
    };
    // Read without the name patterns, or a filter such as "*.png" would hide the folders and block
    // the way to their files.
    QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    QFileInfoList files = dir.entryInfoList(patterns, QDir::Files);
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    beginResetModel();
    m_entries.clear();
    for (const QFileInfo &info : folders)
        m_entries.push_back({info.fileName(), info.absoluteFilePath(), true, QString()});
    for (const QFileInfo &info : files)
        m_entries.push_back(
            {info.fileName(), info.absoluteFilePath(), false, readableByteSize(info.size())});
    endResetModel();
    // An unreadable folder can still be entered; it shows this text.
    m_error = dir.isReadable() ? QString() : QStringLiteral("Нет доступа к этой папке");
}

} // namespace velmorix
