# `make package`: a Debian package of the installed tree, its dependencies computed from the
# libraries the programs and modules load.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlent)
set(CPACK_PACKAGE_VENDOR "The Vorlent developers")
set(CPACK_PACKAGE_CONTACT "The Vorlent developers <vorlent@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "places a still picture into every frame of a video clip")
# CPack puts the summary on the first line itself and indents each line of the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A video effect that places one picture in a rectangle of the frame, with a
coloured border, rotation, opacity, 16 blend modes and fades: the vorlent
host program that renders video files with it, a frei0r filter for
ffmpeg, melt and GStreamer, MLT's own filter vorlent for melt, Kdenlive
and Shotcut (with their panels), and the GStreamer element vorlent.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The project's own libraries are found through the modules' run paths.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, ffmpeg")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "melt, kdenlive, shotcut, gstreamer1.0-plugins-bad")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Stripped binaries in the package; their debug information in vorlent-dbgsym beside it.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
include(CPack)
