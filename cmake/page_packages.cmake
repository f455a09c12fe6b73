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
