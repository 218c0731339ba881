# Tests of the incoming area's view and of the text store behind it, on the
# offscreen platform (the clipboard works there too).
foreach(name text_store_test incoming_view_test)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE tervane_window Qt6::Test)
  add_test(NAME window.${name} COMMAND ${name})
  set_tests_properties(window.${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
