import QtQuick 2.0
import org.shotcut.qml 1.0

// MLT's own vorlent filter in Shotcut's filter list, found by the words users look for.
Metadata {
    type: Metadata.Filter
    objectName: 'vorlent'
    name: qsTr('Picture in Frame')
    keywords: qsTr('picture image logo overlay watermark border rotate blend', 'search keywords for the Picture in Frame video filter') + ' vorlent'
    mlt_service: 'vorlent'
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
                minimum: -360
                maximum: 360
            }
        ]
    }
}
