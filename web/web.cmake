# The browser page: xterm.js and its WebGL renderer from the npm registry, at the versions the
# lockfile pins (npm ci: nothing else is fetched, at build time only), beside the page's own
# files in build/web/, which the door server serves and the package installs in
# share/vorlex/web/. Without npm the page is not built and the server says so at /.
find_program(VORLEX_NPM npm)
set(VORLEX_WEB_DIR ${CMAKE_BINARY_DIR}/web)
set(VORLEX_WEB_NPM ${CMAKE_BINARY_DIR}/web-npm)
set(VORLEX_WEB_OWN index.html vorlex.js vorlex.css)
if(VORLEX_NPM)
  set(modules ${VORLEX_WEB_NPM}/node_modules/@xterm)
  add_custom_command(
    OUTPUT ${VORLEX_WEB_NPM}/installed
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORLEX_WEB_NPM}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/package.json ${CMAKE_SOURCE_DIR}/web/package-lock.json
            ${VORLEX_WEB_NPM}/
    COMMAND ${VORLEX_NPM} ci --no-audit --no-fund --loglevel=error --prefix ${VORLEX_WEB_NPM}
    COMMAND ${CMAKE_COMMAND} -E touch ${VORLEX_WEB_NPM}/installed
    DEPENDS ${CMAKE_SOURCE_DIR}/web/package.json ${CMAKE_SOURCE_DIR}/web/package-lock.json
    COMMENT "Installing xterm.js for the browser page (npm ci)")
  set(outputs)
  foreach(file ${VORLEX_WEB_OWN})
    add_custom_command(OUTPUT ${VORLEX_WEB_DIR}/${file}
                       COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${file} ${VORLEX_WEB_DIR}/${file}
                       DEPENDS ${CMAKE_SOURCE_DIR}/web/${file})
    list(APPEND outputs ${VORLEX_WEB_DIR}/${file})
  endforeach()
  add_custom_command(
    OUTPUT ${VORLEX_WEB_DIR}/xterm.js ${VORLEX_WEB_DIR}/xterm.css ${VORLEX_WEB_DIR}/addon-webgl.js
    COMMAND ${CMAKE_COMMAND} -E copy ${modules}/xterm/lib/xterm.js ${modules}/xterm/css/xterm.css
            ${modules}/addon-webgl/lib/addon-webgl.js ${VORLEX_WEB_DIR}/
    DEPENDS ${VORLEX_WEB_NPM}/installed)
  list(APPEND outputs ${VORLEX_WEB_DIR}/xterm.js ${VORLEX_WEB_DIR}/xterm.css ${VORLEX_WEB_DIR}/addon-webgl.js)
  add_custom_target(web_page ALL DEPENDS ${outputs})
  install(DIRECTORY ${VORLEX_WEB_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vorlex/web)
else()
  message(STATUS "npm not found: the browser page is not built")
endif()
