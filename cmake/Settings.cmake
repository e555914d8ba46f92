# Build-time settings of the application. An empty address turns its feature
# off quietly.
set(GLIMMERDOCK_UPDATE_SERVER "" CACHE STRING "Base address of the update server (feed at /updates/latest.json); empty: no updates")
set(GLIMMERDOCK_USAGE_ENDPOINT "" CACHE STRING "Base address of the usage endpoint (POST /api/ping); empty: no ping")
set(GLIMMERDOCK_FEEDBACK_ENDPOINT "" CACHE STRING "Address the feedback form posts to; empty: feedback not configured")
set(GLIMMERDOCK_UPDATE_PUBLIC_KEY "" CACHE STRING "Updater public key: Base64 text of a minisign public key (152 characters)")
