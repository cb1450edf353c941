# Writes the dialog's three windows (configNTSC, configPAL, configHD) from config.ui, which
# holds the NTSC window as Qt Designer opens and saves it: the others differ only in their
# name and the preview's size, about half the media frame in the frame's shape. Writes the
# about window from about.ui with the version filled in.
#   cmake -DSOURCE=<this folder> -DSTRINGS=strings.txt -DVERSION=x.y.z -DOUT=<Resources folder> -P Windows.cmake

# The texts of one string list of strings.txt, in order.
function(read_string_list id out)
  file(STRINGS ${STRINGS} lines)
  set(in_list FALSE)
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^STR# ([0-9]+)")
      if(CMAKE_MATCH_1 EQUAL id)
        set(in_list TRUE)
      else()
        set(in_list FALSE)
      endif()
    elseif(in_list AND NOT line MATCHES "^#" AND NOT line STREQUAL "")
      list(APPEND items "${line}")
    endif()
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

# Replaces `from` by `to` in the variable `text`, which must hold it `count` times: an edit in
# Designer that moved what this script changes stops the build instead of writing a wrong window.
function(replace_exactly text count from to)
  string(REGEX MATCHALL "${from}" found "${${text}}")
  list(LENGTH found n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "config.ui: expected ${count} of '${from}', found ${n}")
  endif()
  string(REGEX REPLACE "${from}" "${to}" replaced "${${text}}")
  set(${text} "${replaced}" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE}/config.ui template)

# The sliders' captions are the effect's slider labels.
read_string_list(128 slider_captions)
foreach(caption IN LISTS slider_captions)
  string(FIND "${template}" "<string>${caption}:</string>" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "config.ui: no caption '${caption}:', the slider label of strings.txt")
  endif()
endforeach()

# Half the media frame of each format: 720x480 (3:2), 720x576 (5:4), 960x540 (16:9).
file(MAKE_DIRECTORY ${OUT}/tamrik.nib ${OUT}/about.nib)
foreach(format "NTSC;360;240" "PAL;360;288" "HD;480;270")
  list(GET format 0 name)
  list(GET format 1 w)
  list(GET format 2 h)
  set(xml "${template}")
  replace_exactly(xml 2 "configNTSC" "config${name}")
  replace_exactly(xml 1 "Picture Settings \\(NTSC\\)" "Picture Settings (${name})")
  # The preview's minimum and maximum size.
  replace_exactly(xml 2 "<width>360</width>([ \t\r\n]*)<height>240</height>" "<width>${w}</width>\\1<height>${h}</height>")
  file(WRITE ${OUT}/tamrik.nib/config${name}.ui.part "${xml}")
  file(RENAME ${OUT}/tamrik.nib/config${name}.ui.part ${OUT}/tamrik.nib/config${name}.ui)
endforeach()

configure_file(${SOURCE}/about.ui ${OUT}/about.nib/about.ui.part @ONLY)
file(RENAME ${OUT}/about.nib/about.ui.part ${OUT}/about.nib/about.ui)
