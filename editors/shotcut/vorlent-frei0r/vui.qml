import Shotcut.Controls 1.0 as Shotcut

// Handles on the video for the picture's rectangle.
Shotcut.TextFilterVui {
    rectProperty: 'rect'
}
