import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// The panel of the vorlent filter: the picture, its rectangle (also dragged on the video), and
// border, opacity and rotation as keyframable sliders; the border colour and the blend mode.
Shotcut.KeyframableFilter {
    id: root

    readonly property var modes: ['normal', 'multiply', 'screen', 'overlay', 'darken', 'lighten', 'colour-dodge', 'colour-burn', 'soft-light', 'hard-light', 'difference', 'exclusion', 'hue', 'saturation', 'colour', 'luminosity']
    property rect filterRect

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        borderSlider.value = filter.getDouble('border width', position) * 100;
        opacitySlider.value = filter.getDouble('opacity', position) * 100;
        rotationSlider.value = filter.getDouble('rotation', position) * 100;
        borderKeyframes.checked = filter.keyframeCount('border width') > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
        opacityKeyframes.checked = filter.keyframeCount('opacity') > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
        rotationKeyframes.checked = filter.keyframeCount('rotation') > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
        filterRect = filter.getRect('rect', position);
        rectX.value = filterRect.x;
        rectY.value = filterRect.y;
        rectW.value = filterRect.width;
        rectH.value = filterRect.height;
        pictureField.text = filter.get('picture');
        modeCombo.currentIndex = Math.max(0, modes.indexOf(filter.get('blend mode')));
        colourSwatch.value = filter.get('border colour');
        blockUpdate = false;
        var active = isSimpleKeyframesActive();
        borderSlider.enabled = opacitySlider.enabled = rotationSlider.enabled = active;
    }

    function updateRect() {
        if (blockUpdate)
            return;
        var position = getPosition();
        if (filter.keyframeCount('rect') > 0)
            filter.set('rect', filterRect, position);
        else
            filter.set('rect', filterRect);
    }

    function updateSimpleKeyframes() {
        updateFilter('border width', borderSlider.value / 100, borderKeyframes, null);
        updateFilter('opacity', opacitySlider.value / 100, opacityKeyframes, null);
        updateFilter('rotation', rotationSlider.value / 100, rotationKeyframes, null);
    }

    keyframableParameters: ['border width', 'opacity', 'rotation']
    startValues: [0.1, 0, 0]
    middleValues: [0.1, 1, 0]
    endValues: [0.1, 0, 0]
    width: 460
    height: 340
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set('rect', Qt.rect(profile.width / 4, profile.height / 4, profile.width / 2, profile.height / 2));
            filter.set('border width', 0.1);
            filter.set('opacity', 1);
            filter.set('rotation', 0);
            filter.set('border colour', '#000000');
            filter.set('blend mode', 'normal');
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.Preset {
            id: preset
            Layout.columnSpan: parent.columns - 1
            parameters: ['picture', 'rect', 'border width', 'opacity', 'rotation', 'border colour', 'blend mode']
            onBeforePresetLoaded: resetSimpleKeyframes()
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Picture')
            Layout.alignment: Qt.AlignRight
        }
        TextField {
            id: pictureField
            Layout.fillWidth: true
            readOnly: true
            placeholderText: qsTr('No picture chosen')
        }
        Shotcut.Button {
            text: qsTr('Open...')
            onClicked: pictureDialog.open()
        }
        Item { width: 1 }

        Label {
            text: qsTr('Position')
            Layout.alignment: Qt.AlignRight
        }
        RowLayout {
            Layout.columnSpan: 3
            Shotcut.DoubleSpinBox {
                id: rectX
                Layout.minimumWidth: 100
                horizontalAlignment: Qt.AlignRight
                decimals: 0
                from: -1e+09
                to: 1e+09
                onValueModified: { filterRect.x = value; updateRect(); }
            }
            Label { text: ',' }
            Shotcut.DoubleSpinBox {
                id: rectY
                Layout.minimumWidth: 100
                horizontalAlignment: Qt.AlignRight
                decimals: 0
                from: -1e+09
                to: 1e+09
                onValueModified: { filterRect.y = value; updateRect(); }
            }
        }

        Label {
            text: qsTr('Size')
            Layout.alignment: Qt.AlignRight
        }
        RowLayout {
            Layout.columnSpan: 3
            Shotcut.DoubleSpinBox {
                id: rectW
                Layout.minimumWidth: 100
                horizontalAlignment: Qt.AlignRight
                decimals: 0
                from: 0
                to: 1e+09
                onValueModified: { filterRect.width = value; updateRect(); }
            }
            Label { text: 'x' }
            Shotcut.DoubleSpinBox {
                id: rectH
                Layout.minimumWidth: 100
                horizontalAlignment: Qt.AlignRight
                decimals: 0
                from: 0
                to: 1e+09
                onValueModified: { filterRect.height = value; updateRect(); }
            }
        }

        Label {
            text: qsTr('Border width')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: borderSlider
            minimumValue: 0
            maximumValue: 100
            suffix: ' %'
            onValueChanged: updateFilter('border width', value / 100, borderKeyframes, getPosition())
        }
        Shotcut.UndoButton { onClicked: borderSlider.value = 10 }
        Shotcut.KeyframesButton {
            id: borderKeyframes
            onToggled: toggleKeyframes(checked, 'border width', borderSlider.value / 100)
        }

        Label {
            text: qsTr('Opacity')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: opacitySlider
            minimumValue: 0
            maximumValue: 100
            suffix: ' %'
            onValueChanged: updateFilter('opacity', value / 100, opacityKeyframes, getPosition())
        }
        Shotcut.UndoButton { onClicked: opacitySlider.value = 100 }
        Shotcut.KeyframesButton {
            id: opacityKeyframes
            onToggled: toggleKeyframes(checked, 'opacity', opacitySlider.value / 100)
        }

        Label {
            text: qsTr('Rotation')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.SliderSpinner {
            id: rotationSlider
            minimumValue: -100
            maximumValue: 100
            suffix: ' %'
            onValueChanged: updateFilter('rotation', value / 100, rotationKeyframes, getPosition())
        }
        Shotcut.UndoButton { onClicked: rotationSlider.value = 0 }
        Shotcut.KeyframesButton {
            id: rotationKeyframes
            onToggled: toggleKeyframes(checked, 'rotation', rotationSlider.value / 100)
        }

        Label {
            text: qsTr('Border colour')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ColorPicker {
            id: colourSwatch
            Layout.columnSpan: 3
            onValueChanged: if (!blockUpdate) filter.set('border colour', value)
        }

        Label {
            text: qsTr('Blend mode')
            Layout.alignment: Qt.AlignRight
        }
        Shotcut.ComboBox {
            id: modeCombo
            Layout.columnSpan: 3
            model: [qsTr('Normal'), qsTr('Multiply'), qsTr('Screen'), qsTr('Overlay'), qsTr('Darken'), qsTr('Lighten'), qsTr('Colour dodge'), qsTr('Colour burn'), qsTr('Soft light'), qsTr('Hard light'), qsTr('Difference'), qsTr('Exclusion'), qsTr('Hue'), qsTr('Saturation'), qsTr('Colour'), qsTr('Luminosity')]
            onActivated: filter.set('blend mode', modes[currentIndex])
        }

        Item { Layout.fillHeight: true }
    }

    FileDialog {
        id: pictureDialog
        title: qsTr('Choose the picture')
        selectMultiple: false
        nameFilters: [qsTr('Pictures') + ' (*.png *.jpg *.jpeg *.webp *.tif *.tiff *.bmp *.gif)', qsTr('All files') + ' (*)']
        onAccepted: {
            var path = decodeURIComponent(pictureDialog.fileUrl.toString().replace(/^file:\/\//, ''));
            filter.set('picture', path);
            pictureField.text = path;
        }
    }

    Connections {
        function onChanged() { setControls(); }
        function onInChanged() { updateSimpleKeyframes(); }
        function onOutChanged() { updateSimpleKeyframes(); }
        function onAnimateInChanged() { updateSimpleKeyframes(); }
        function onAnimateOutChanged() { updateSimpleKeyframes(); }
        function onPropertyChanged(name) { setControls(); }
        target: filter
    }

    Connections {
        function onPositionChanged() { setControls(); }
        target: producer
    }
}
