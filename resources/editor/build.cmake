# Bundles the editor page: run with -P, given SOURCE_DIR and OUTPUT_DIR.
if(NOT EXISTS "${SOURCE_DIR}/node_modules/.bin/esbuild")
    message(FATAL_ERROR "The editor page's npm packages are missing: run scripts/bootstrap first.")
endif()
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
execute_process(
    COMMAND "${SOURCE_DIR}/node_modules/.bin/esbuild" "${SOURCE_DIR}/src/editor.mjs"
            --bundle --format=iife --target=chrome102 --minify --log-level=warning
            "--outfile=${OUTPUT_DIR}/editor.js"
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Bundling the editor page failed.")
endif()
file(COPY_FILE "${SOURCE_DIR}/editor.html" "${OUTPUT_DIR}/editor.html" ONLY_IF_DIFFERENT)
