# Stops the user-interface build with a plain instruction when the UI's npm packages are missing,
# instead of letting npm fail later on "tsc: not found". Run as: cmake -DUI_DIR=<dir> -P <this file>.
if(NOT UI_DIR)
  message(FATAL_ERROR "check_ui_packages: UI_DIR is not set")
endif()
set(missing "")
foreach(tool tsc vite)
  if(NOT EXISTS "${UI_DIR}/node_modules/.bin/${tool}")
    list(APPEND missing ${tool})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing_text)
  message(FATAL_ERROR
    "Run `make deps` first: the user interface's npm packages are not installed "
    "(missing from ${UI_DIR}/node_modules: ${missing_text}). `make deps` installs them, or "
    "`tools/npm-deps.sh ui` for the UI's packages alone; then build again.")
endif()
