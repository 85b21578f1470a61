import QtQuick
import Velmorix.Chats

// The group's threads, active and archived.
Item {
    id: tab
    objectName: "group-threads-tab"
    property GroupThreadsStore store
    signal openThread(string threadId)
}
