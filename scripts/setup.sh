#!/usr/bin/env bash
# Installs what building, running and testing need: Debian packages (when missing) and the
# front end's npm packages (when package-lock.json changed since the last install).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake g++ make pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libsodium-dev
  libcurl4-openssl-dev libgtest-dev libicu-dev
  xvfb xauth webkit2gtk-driver minisign curl xclip pandoc unzip xdotool poppler-utils
  nodejs npm
)
# One query for all of them: a run with nothing to install stays quick.
# (dpkg-query fails when one of them is not known at all; the others are still listed.)
installed=" $({ dpkg-query -W -f='${Package}:${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  sed -n 's/:install ok installed$//p' | tr '\n' ' ') "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # node and npm may come from elsewhere than Debian; only ask apt for them when absent.
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in
      nodejs) command -v node >/dev/null || filtered+=("$p") ;;
      npm) command -v npm >/dev/null || filtered+=("$p") ;;
      *) filtered+=("$p") ;;
    esac
  done
  if [ ${#filtered[@]} -gt 0 ]; then
    echo "setup: installing ${filtered[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${filtered[@]}"
  fi
fi

cd "$root/web"
# npm ci also applies the patches of patches/ to the installed packages (postinstall), so a change
# of either the lock file or a patch installs afresh. A patch that does not apply fails the install
# (and so this setup) here as on CI.
stamp=node_modules/.scribbet-lock
wanted=$(cat package-lock.json patches/*.patch | sha256sum)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund
  echo "$wanted" > "$stamp"
fi
