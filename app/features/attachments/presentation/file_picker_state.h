#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

namespace velmorix {

// The rows of the app's own file picker: the folders of the current folder,
// then its files that match the chosen filter, by name. Hidden entries are
// left out. Texts are the app's own, in Russian.
class FilePickerState : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)
    // Filters in the dialog form: "Фото и видео (*.png *.jpg)".
    Q_PROPERTY(QStringList filters READ filters WRITE setFilters NOTIFY filtersChanged)
    Q_PROPERTY(int filterIndex READ filterIndex WRITE setFilterIndex NOTIFY filtersChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString error READ error NOTIFY folderChanged)
public:
    enum Role { NameRole = Qt::UserRole + 1, PathRole, IsFolderRole, SizeTextRole, SelectedRole };
    Q_ENUM(Role)

    explicit FilePickerState(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QString &folder() const { return m_folder; }
    [[nodiscard]] bool canGoUp() const;
    [[nodiscard]] const QStringList &filters() const { return m_filters; }
    void setFilters(const QStringList &filters);
    [[nodiscard]] int filterIndex() const { return m_filterIndex; }
    void setFilterIndex(int index);
    [[nodiscard]] int selectedCount() const { return int(m_selected.size()); }
    [[nodiscard]] const QString &error() const { return m_error; }

    // Shows a folder; a typed path to a file opens its folder and picks it.
    // Answers false (and keeps the folder) when the path leads nowhere.
    Q_INVOKABLE bool go(const QString &path);
    Q_INVOKABLE void goUp();
    // A click on a row: a folder opens; a file is picked alone, or added to
    // or taken from the picks with `extend`.
    Q_INVOKABLE void activate(int row, bool extend);
    // The picked files as local file addresses, in the order picked.
    Q_INVOKABLE [[nodiscard]] QList<QUrl> chosen() const;

    // The file name patterns of one filter ("*.png *.jpg" → two).
    [[nodiscard]] static QStringList patternsOf(const QString &filter);

Q_SIGNALS:
    void folderChanged();
    void filtersChanged();
    void selectionChanged();

private:
    struct Entry {
        QString name;
        QString path;
        bool folder = false;
        QString sizeText;
    };

    void reload();

    QString m_folder;
    QString m_error;
    QStringList m_filters;
    int m_filterIndex = 0;
    std::vector<Entry> m_entries;
    QStringList m_selected;
};

} // namespace velmorix
