function varargout = build_quill(varargin)
% BUILD_QUILL  Build the quill plug-ins (quillget, quillset, the +-1 ones and quillcosts) with this host's own mex.
%
%   BUILD_QUILL builds the plug-ins into the folder build/mex of the repository (this file
%   is matlab/build_quill.m in it: addpath matlab, or cd matlab, first), copies
%   their help files (quillget.m, quillset.m, ...) beside them and adds that folder to the
%   path. BUILD_QUILL(OUT_DIR) builds into OUT_DIR instead. BUILD_QUILL('debug') (or
%   BUILD_QUILL('debug', OUT_DIR)) builds with debug information, which makes each plug-in
%   about ten times larger; by default there is none. Returns the folder.
%
%   Like a build tool it compiles only what changed: a source whose file changed since its
%   object was made, every source when a header changed, and everything again when the
%   compiler, its flags or the debug choice changed. The objects are kept in OUT_DIR/.objects.
%   It prints one line per plug-in (built, or up to date) and one for the whole build.
%
%   Works in GNU Octave (mex, that is mkoctfile --mex, giving quillget.mex and
%   quillset.mex; needs Octave's development files, e.g. Debian's octave-dev) and in
%   MATLAB (mex with a configured C++17 compiler, giving .mexa64, .mexmaci64, .mexw64 ...).
%   No CMake is needed. Use savepath afterwards to keep the folder on the path.
%
%   The core (the sources of src/sources.txt, the list CMake builds too) and the
%   host glue (matlab/host) are compiled once and linked into
%   every plug-in; in Octave on Linux and macOS the files are compiled in parallel, one per
%   processor (at most QUILL_JOBS, when that environment variable is set). The C++ sources
%   are compiled as C++17 without contraction of floating-point operations into fused
%   multiply-adds: the embedder's single-precision sums are part of the stego format and
%   must come out the same on every build.

  debug = false;
  out_dir = '';
  for i = 1:nargin
    if strcmp(varargin{i}, 'debug')
      debug = true;
    else
      out_dir = varargin{i};
    end
  end

  here = fileparts(mfilename('fullpath'));   % matlab/ of the repository
  root = fileparts(here);
  % The plug-ins (matlab/plugins.txt): each is matlab/plugins/NAME.cpp with its help file
  % NAME.m beside it.
  plugins = read_list(fullfile(here, 'plugins.txt'));
  if isempty(out_dir)
    out_dir = fullfile(root, 'build', 'mex');
  end
  if ~exist(out_dir, 'dir')
    mkdir(out_dir);
  end

  % the shared sources: the host glue and the core's sources as CMake builds them
  % (src/sources.txt), each folder of them on the include path
  host = fullfile(here, 'host');
  shared = {fullfile(host, 'host.cpp'), fullfile(host, 'args.cpp')};
  includes = {['-I' fullfile(root, 'include')], ['-I' host]};
  header_dirs = {fullfile(root, 'include', 'quill'), host};
  core = read_list(fullfile(root, 'src', 'sources.txt'));
  folders = {};
  for i = 1:numel(core)
    file = fullfile(root, 'src', core{i});
    shared{end + 1} = file; %#ok<AGROW>
    folder = fileparts(file);
    if ~any(strcmp(folders, folder))
      folders{end + 1} = folder; %#ok<AGROW>
      includes{end + 1} = ['-I' folder]; %#ok<AGROW>
      header_dirs{end + 1} = folder; %#ok<AGROW>
    end
  end
  own = cellfun(@(name) fullfile(here, 'plugins', [name '.cpp']), plugins, ...
                'UniformOutput', false);

  obj_dir = fullfile(out_dir, '.objects');
  if ~exist(obj_dir, 'dir')
    mkdir(obj_dir);
  end
  build.plugins = plugins;
  build.own = own;
  build.shared = shared;
  build.includes = includes;
  build.headers = newest_header(header_dirs);
  build.debug = debug;
  started = tic();
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    compiled = build_octave(out_dir, obj_dir, build);
  else
    compiled = build_matlab(out_dir, obj_dir, build);
  end
  for i = 1:numel(plugins)
    copyfile(fullfile(here, 'plugins', [plugins{i} '.m']), ...
             fullfile(out_dir, [plugins{i} '.m']));
  end
  addpath(out_dir);
  printf_line('build_quill: %d plug-ins in %s (added to the path); %d of %d files compiled in %.1f s', ...
              numel(plugins), out_dir, compiled, numel(own) + numel(shared), toc(started));
  if nargout > 0
    varargout{1} = out_dir;
  end
end

function names = read_list(path)
  % The lines of a list file that are neither empty nor comments (#).
  text = fileread(path);
  lines = strtrim(strsplit(text, {[char(13) char(10)], char(10)}));
  names = lines(~cellfun(@isempty, lines) & ~strncmp(lines, '#', 1));
end

function stamp = newest_header(folders)
  % the modification time of the newest header of the given folders
  stamp = 0;
  for i = 1:numel(folders)
    files = dir(fullfile(folders{i}, '*.h'));
    if ~isempty(files)
      stamp = max(stamp, max([files.datenum]));
    end
  end
end

function t = file_time(path)
  d = dir(path);
  t = d.datenum;
end

function [stale, record] = stale_sources(manifest, stamp, sources, objects)
  % Which sources must be compiled: those whose object is missing or whose file time
  % differs from the one recorded when the object was made, and all of them when the
  % stamp (compiler, flags, includes, newest header) differs. record(i) is the file time
  % of source i now.
  known = containers.Map();
  if exist(manifest, 'file')
    lines = strsplit(fileread(manifest), char(10));
    if strcmp(lines{1}, stamp)
      for i = 2:numel(lines)
        tab = find(lines{i} == char(9), 1);
        if ~isempty(tab)
          known(lines{i}(tab + 1:end)) = str2double(lines{i}(1:tab - 1));
        end
      end
    end
  end
  stale = true(1, numel(sources));
  record = zeros(1, numel(sources));
  for i = 1:numel(sources)
    record(i) = file_time(sources{i});
    stale(i) = ~exist(objects{i}, 'file') || ~isKey(known, sources{i}) || ...
               known(sources{i}) ~= record(i);
  end
end

function write_manifest(manifest, stamp, sources, record)
  fid = fopen(manifest, 'w');
  fprintf(fid, '%s\n', stamp);
  for i = 1:numel(sources)
    fprintf(fid, '%.12f\t%s\n', record(i), sources{i});
  end
  fclose(fid);
end

function compiled = build_octave(out_dir, obj_dir, build)
  % mkoctfile takes the compiler flags from the environment; the host's own ones are kept.
  flags = strtrim(mkoctfile('-p', 'CXXFLAGS'));
  if ~isempty(strfind(flags, '-ffast-math')) || ~isempty(strfind(flags, '-Ofast'))
    error('build_quill: Octave''s CXXFLAGS (%s) reassociate floating point', flags);
  end
  saved = getenv('CXXFLAGS');
  % GCC gives the statics of inline functions and templates the binding STB_GNU_UNIQUE,
  % which keeps a plug-in loaded after clear (with the path stores it keeps); a compiler
  % without that binding (clang) does not know the option
  flags = [flags ' -std=c++17 -ffp-contract=off -fno-fast-math' no_gnu_unique(obj_dir)];
  if build.debug
    flags = [flags ' -g'];
  else
    flags = [flags ' -g0'];
  end
  setenv('CXXFLAGS', flags);
  try
    own = build.own;
    sources = [own, build.shared];
    objects = object_names(obj_dir, sources, '.o');
    manifest = fullfile(obj_dir, 'manifest.txt');
    stamp = sprintf('%s | %s | %s | %.12f', mkoctfile('-p', 'CXX'), flags, ...
                    strjoin(build.includes, ' '), build.headers);
    stamp = strrep(stamp, char(10), ' ');
    [stale, record] = stale_sources(manifest, stamp, sources, objects);
    if any(stale)
      if exist(manifest, 'file')
        delete(manifest);  % no object counts as made until all of them are
      end
      compile_octave(sources(stale), objects(stale), build.includes);
      write_manifest(manifest, stamp, sources, record);
    end
    shared_changed = any(stale(numel(own) + 1:end));
    for i = 1:numel(build.plugins)
      target = fullfile(out_dir, [build.plugins{i} '.mex']);
      if ~stale(i) && ~shared_changed && exist(target, 'file')
        printf_line('build_quill: %s up to date', target);
        continue;
      end
      if exist(target, 'file')
        delete(target);  % a failed link leaves none, so the next build links again
      end
      [out, status] = mkoctfile('--mex', '-o', target, objects{i}, objects{numel(own) + 1:end});
      if status ~= 0
        error('build_quill: linking %s failed:\n%s', build.plugins{i}, out);
      end
      printf_line('build_quill: %s built', target);
    end
    compiled = sum(stale);
  catch err
    restore_cxxflags(saved);
    rethrow(err);
  end
  restore_cxxflags(saved);
end

function jobs = compile_octave(sources, objects, includes)
  % Runs the mkoctfile program itself, as many at a time as there are processors, where a
  % POSIX shell is there to start it; otherwise one file after the other.
  program = mkoctfile_program();
  if ispc() || isempty(program)
    jobs = 1;
    for i = 1:numel(sources)
      [out, status] = mkoctfile('--mex', '-c', includes{:}, sources{i}, '-o', objects{i});
      if status ~= 0
        error('build_quill: compiling %s failed:\n%s', sources{i}, out);
      end
    end
    return;
  end
  jobs = nproc();
  limit = str2double(getenv('QUILL_JOBS'));   % scripts/lib.sh's job count, when set
  if isfinite(limit) && limit >= 1
    jobs = floor(limit);
  end
  jobs = min(jobs, numel(sources));
  quoted = @(s) ['''' strrep(s, '''', '''\''''') ''''];
  running = zeros(1, 0);   % process ids
  index = zeros(1, 0);     % the source each one compiles
  next = 1;
  failed = 0;
  while next <= numel(sources) || ~isempty(running)
    while next <= numel(sources) && numel(running) < jobs && ~failed
      args = [{program, '--mex', '-c'}, includes, sources(next), {'-o', objects{next}}];
      command = sprintf('exec %s >%s 2>&1', strjoin(cellfun(quoted, args, ...
                        'UniformOutput', false), ' '), quoted([objects{next} '.log']));
      running(end + 1) = system(command, false, 'async'); %#ok<AGROW>
      index(end + 1) = next; %#ok<AGROW>
      next = next + 1;
    end
    if failed && isempty(running)
      break;
    end
    [pid, status] = waitpid(-1);
    if pid < 0
      error('build_quill: lost track of the compilers (waitpid: no child process)');
    end
    k = find(running == pid, 1);
    if isempty(k)
      continue;
    end
    if ~WIFEXITED(status) || WEXITSTATUS(status) ~= 0
      if ~failed
        failed = index(k);
      end
    end
    running(k) = [];
    index(k) = [];
  end
  if failed
    error('build_quill: compiling %s failed:\n%s', sources{failed}, ...
          fileread([objects{failed} '.log']));
  end
end

function flag = no_gnu_unique(obj_dir)
  % ' -fno-gnu-unique' when the compiler takes it, else ''
  probe = fullfile(obj_dir, 'probe_no_gnu_unique.cpp');
  fid = fopen(probe, 'w');
  fprintf(fid, 'int quill_probe() { return 0; }\n');
  fclose(fid);
  saved = getenv('CXXFLAGS');
  setenv('CXXFLAGS', [saved ' -fno-gnu-unique']);
  [~, status] = mkoctfile('-c', probe, '-o', [probe '.o']);
  setenv('CXXFLAGS', saved);
  delete(probe);
  if exist([probe '.o'], 'file')
    delete([probe '.o']);
  end
  flag = '';
  if status == 0
    flag = ' -fno-gnu-unique';
  end
end

function program = mkoctfile_program()
  % the mkoctfile program that Octave's own mkoctfile function runs
  bindir = __octave_config_info__('bindir');
  ext = __octave_config_info__('EXEEXT');
  program = '';
  for name = {sprintf('mkoctfile-%s%s', OCTAVE_VERSION, ext), ['mkoctfile' ext]}
    if exist(fullfile(bindir, name{1}), 'file')
      program = fullfile(bindir, name{1});
      return;
    end
  end
end

function restore_cxxflags(saved)
  if isempty(saved)
    unsetenv('CXXFLAGS');
  else
    setenv('CXXFLAGS', saved);
  end
end

function compiled = build_matlab(out_dir, obj_dir, build)
  % MATLAB's mex compiles one file after the other: the shared files that changed, then
  % each plug-in's own file as it is linked (when it or a shared file changed).
  flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
  if isunix() && ~ismac()
    % MATLAB builds with GCC on Linux: no unique symbols, which would keep the plug-ins
    % loaded after clear mex (see build_octave)
    flags = {[flags{1} ' -fno-gnu-unique']};
  end
  ext = '.o';
  if ispc
    ext = '.obj';
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if ~isempty(compiler) && ~isempty(strfind(compiler.ShortName, 'MSVC'))
      % /fp:precise without /fp:contract: no fused multiply-adds (Visual Studio 2022 and
      % later); the core uses MSVC's intrinsics where it needs CPU features and bit scans
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
    end
  end
  if build.debug
    flags{end + 1} = '-g';
  end
  own = build.own;
  shared = build.shared;
  objects = object_names(obj_dir, shared, ext);
  manifest = fullfile(obj_dir, 'manifest.txt');
  stamp = sprintf('%s | %s | %.12f', strjoin(flags, ' '), strjoin(build.includes, ' '), ...
                  build.headers);
  [stale, record] = stale_sources(manifest, stamp, [own, shared], ...
                                  [object_names(obj_dir, own, ext), objects]);
  shared_stale = stale(numel(own) + 1:end);
  if any(shared_stale) && exist(manifest, 'file')
    delete(manifest);
  end
  if any(shared_stale)
    mex(flags{:}, '-silent', '-c', '-outdir', obj_dir, build.includes{:}, shared{shared_stale});
  end
  for i = 1:numel(build.plugins)
    target = fullfile(out_dir, [build.plugins{i} '.' mexext()]);
    if ~stale(i) && ~any(shared_stale) && exist(target, 'file')
      printf_line('build_quill: %s up to date', target);
      continue;
    end
    % the plug-in's own object is kept too, so that an unchanged one counts as made
    mex(flags{:}, '-silent', '-c', '-outdir', obj_dir, build.includes{:}, own{i});
    % libut gives utIsInterruptPending, through which Ctrl-C ends a long call
    mex(flags{:}, '-silent', '-outdir', out_dir, '-output', build.plugins{i}, ...
        fullfile(obj_dir, [build.plugins{i} ext]), objects{:}, '-lut');
    printf_line('build_quill: %s built', target);
  end
  write_manifest(manifest, stamp, [own, shared], record);
  compiled = sum(stale);
end

function objects = object_names(obj_dir, sources, ext)
  % one object per source, named as mex -c names it: after the file alone
  objects = cell(size(sources));
  for i = 1:numel(sources)
    [~, name] = fileparts(sources{i});
    objects{i} = fullfile(obj_dir, [name ext]);
  end
  if numel(unique(objects)) < numel(objects)
    error('build_quill: two source files share a name; their objects would collide');
  end
end

function printf_line(varargin)
  fprintf('%s\n', sprintf(varargin{:}));
end
