import QtQuick 2.0
import org.shotcut.qml 1.0

// The panel of projects saved with the frei0r filter, kept out of the list of filters to add:
// new ones get MLT's own filter (../vorlent).
Metadata {
    type: Metadata.Filter
    objectName: 'vorlentPicture'
    name: qsTr('Picture in Frame (frei0r)')
    isHidden: true
    keywords: qsTr('picture image logo overlay border rotate blend', 'search keywords for the Picture in Frame video filter') + ' vorlent'
    mlt_service: 'frei0r.vorlent'
    qml: 'ui.qml'
    vui: 'vui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['rect', 'border width', 'opacity', 'rotation']
        parameters: [
            Parameter {
                name: qsTr('Position / Size')
                property: 'rect'
                isRectangle: true
            },
            Parameter {
                name: qsTr('Border width')
                property: 'border width'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Opacity')
                property: 'opacity'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Rotation')
                property: 'rotation'
                isCurve: true
                minimum: -1
                maximum: 1
            }
        ]
    }
}
