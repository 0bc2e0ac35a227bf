# Shared by the scripts that build libraries from Debian's own source packages
# into a cache folder outside the checkout (build-windows-deps, build-linux-deps).
# Sourced, not run. The caller sets script (its name, for messages) and
# cache_root (its cache folder, which holds the lock and the private apt state),
# calls debian_sources_init, and sets work (a scratch folder) and log_dir
# before fetch, unpack and run_step.

say() { echo "$script: $*" >&2; }
die() { say "$*"; exit 1; }

package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }

# Source package version behind an installed binary package (the Linux build's).
installed_source_version() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null; }

complete() { [[ -f "$1/.complete" ]]; }

# One build at a time per cache: a second caller waits, then finds it done.
lock_cache() {
  mkdir -p "$cache_root"
  exec 9>"$cache_root/.lock"
  flock 9
}

# --- A private apt state: deb-src entries copied from the system's own
# sources, used only by these scripts. The system's apt configuration stays as it is.
debian_sources_init() {
  apt_dir=$cache_root/apt
  apt_options=(
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
  )
  # Root's apt downloads as user _apt, who cannot enter a private home folder.
  [[ "$(id -u)" -ne 0 ]] || apt_options+=(-o APT::Sandbox::User=root)
}

write_source_entries() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local out=$apt_dir/sources.list.d/debian-src.sources
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$out"
  elif [[ -f /etc/apt/sources.list ]]; then
    rm -f "$out"
    out=$apt_dir/sources.list.d/debian-src.list
    sed -nE 's/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >"$out"
  fi
  [[ -s "$out" ]] || die "no Debian entries found in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
}

update_source_lists() {
  write_source_entries
  say "reading Debian's source package lists"
  apt-get "${apt_options[@]}" -qq update >&2
}

# The versions to try, in order: the one the Linux build uses when the archive
# lists it, then the archive's, newest first.
candidate_versions() {  # source package, installed version
  local package=$1 wanted=$2 listed
  listed=$(apt-cache "${apt_options[@]}" showsrc --only-source "$package" 2>/dev/null |
           sed -n 's/^Version: //p' | sort -u)
  [[ -n "$listed" ]] || die "source package $package not found in Debian's lists"
  grep -qxF -- "$wanted" <<<"$listed" && echo "$wanted"
  local version
  while read -r version; do
    [[ "$version" == "$wanted" ]] || echo "$version"
  done < <(sort_versions_descending <<<"$listed")
}

sort_versions_descending() {
  local versions=() version i j
  mapfile -t versions
  for ((i = 0; i < ${#versions[@]}; i++)); do
    for ((j = i + 1; j < ${#versions[@]}; j++)); do
      if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
        version=${versions[i]}; versions[i]=${versions[j]}; versions[j]=$version
      fi
    done
  done
  printf '%s\n' "${versions[@]}"
}

# Downloads the first version a mirror serves (an index can list a file a
# mirror does not hold yet) and prints it.
fetch() {  # source package, installed version
  local package=$1 version
  for version in $(candidate_versions "$package" "$2"); do
    rm -rf "${work:?}/$package.src" && mkdir -p "$work/$package.src"
    if (cd "$work/$package.src" &&
        apt-get "${apt_options[@]}" -qq source --download-only "$package=$version" >&2); then
      echo "$version"
      return
    fi
    say "$package $version could not be downloaded; trying the next version"
  done
  die "no version of $package could be downloaded"
}

unpack() {  # source package -> the unpacked folder $work/$package
  local dsc
  dsc=$(echo "$work/$1.src/$1"_*.dsc)
  dpkg-source --no-check -x "$dsc" "$work/$1" >&2
}

run_step() {  # name, function
  local name=$1 started=$SECONDS
  say "building $name (log: $log_dir/$name.log)"
  if ! ("$2") >"$log_dir/$name.log" 2>&1; then
    tail -n 30 "$log_dir/$name.log" >&2
    die "$name failed; see $log_dir/$name.log"
  fi
  say "$name done in $((SECONDS - started)) s"
}
