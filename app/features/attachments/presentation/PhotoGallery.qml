import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// An album's pictures, one page each, paged sideways; closing any page
// closes the gallery. Opened by showPhotoGallery.
FocusScope {
    id: gallery
    objectName: "photo-gallery"
    property RootPageRoute route
    // [{id, url, title, isVideo, attachment}]
    property var entries: []
    property int startIndex: 0
    focus: true

    ListView {
        id: pager
        objectName: "photo-gallery-pager"
        anchors.fill: parent
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        boundsBehavior: Flickable.StopAtBounds
        interactive: true
        focus: true
        model: gallery.entries
        Component.onCompleted: positionViewAtIndex(gallery.startIndex, ListView.Beginning)
        Keys.onLeftPressed: decrementCurrentIndex()
        Keys.onRightPressed: incrementCurrentIndex()
        delegate: Item {
            id: page
            required property var modelData
            required property int index
            objectName: "photo-gallery-page-" + modelData.id
            width: pager.width
            height: pager.height
            Loader {
                anchors.fill: parent
                active: Math.abs(page.index - pager.currentIndex) <= 1
                focus: page.ListView.isCurrentItem
                sourceComponent: page.modelData.isVideo ? videoPage : picturePage
            }
            Component {
                id: picturePage
                PhotoViewer {
                    route: gallery.route
                    url: page.modelData.url
                    title: page.modelData.title
                    fileName: page.modelData.title
                }
            }
            Component {
                id: videoPage
                VideoPlayerScreen {
                    route: gallery.route
                    attachment: page.modelData.attachment
                }
            }
        }
    }
    Keys.onEscapePressed: if (gallery.route) gallery.route.close(undefined)
}
