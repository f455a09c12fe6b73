# vantorel_require_page_packages(UI_DIR NPM): the page of vantorel-node is built with npm
# from the packages in UI_DIR/node_modules. When either is missing the configuration
# stops and says how to install them: no build may embed an empty page.
function(vantorel_require_page_packages ui_dir npm)
  if(NOT npm)
    message(FATAL_ERROR "npm is not found, and vantorel-node cannot be built without its page. "
                        "Run scripts/setup (it installs npm and the page's packages), then configure again.")
  endif()
  if(NOT IS_DIRECTORY "${ui_dir}/node_modules")
    message(FATAL_ERROR "The page's npm packages are not installed (${ui_dir}/node_modules is missing), and "
                        "vantorel-node cannot be built without its page. Run scripts/setup (it installs them), "
                        "then configure again.")
  endif()
endfunction()

# vantorel_page_node_path(VAR): the PATH under which npm builds the page, from
# `scripts/node-path --path` (the rule the scripts follow: the Node.js set-up brought
# first, or the PATH unchanged when its own node will do); when there is no suitable
# Node.js the configuration stops with that script's line.
function(vantorel_page_node_path var)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/node-path --path
    RESULT_VARIABLE status OUTPUT_VARIABLE path ERROR_VARIABLE why
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${why}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()
