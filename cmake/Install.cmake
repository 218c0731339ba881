# Where `cmake --install` puts the program and the files a desktop needs to
# show it in its menus and software centres. The icon is drawn once as SVG;
# the fixed-size PNGs that some desktops and panels still ask for are rendered
# from it at build time, so the artwork has a single source.
include(GNUInstallDirs)

set(TERVANE_APP_ID org.tervane.Tervane)
set(TERVANE_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(TERVANE_ICON_SVG ${TERVANE_DATA_DIR}/icons/${TERVANE_APP_ID}.svg)
set(TERVANE_ICON_SIZES 16 22 24 32 48 64 128 256)

# Only installing and packaging need the renderer: a build that just runs the
# tests configures without it.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icon_outputs)
  foreach(size IN LISTS TERVANE_ICON_SIZES)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size})
    set(png ${dir}/${TERVANE_APP_ID}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${TERVANE_ICON_SVG}
      DEPENDS ${TERVANE_ICON_SVG}
      COMMENT "Rendering the ${size}x${size} icon"
      VERBATIM)
    list(APPEND icon_outputs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(tervane_icons ALL DEPENDS ${icon_outputs})
else()
  message(STATUS "rsvg-convert (librsvg2-bin) not found: the icons are not rendered, so installing "
                 "and packaging are refused; scripts/install-deps.sh installs it")
  install(CODE "message(FATAL_ERROR \"rsvg-convert (librsvg2-bin) is needed to render the icons\")")
endif()

install(TARGETS tervane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TERVANE_DATA_DIR}/${TERVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TERVANE_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${TERVANE_DATA_DIR}/${TERVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
