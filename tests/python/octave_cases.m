function octave_cases(mex_dir, case_dir)
% OCTAVE_CASES  Runs quillset and quillget on every case that test_octave.py wrote into
% case_dir and writes their results beside the inputs.
%
%   cases.txt holds one line per case: name, price class, n, m, h. Inputs are
%   NAME.cover, NAME.message (uint8) and NAME.prices (double or uint8), and NAME.tie_seed
%   (one uint64) for a case of the balanced form. A successful
%   embedding writes NAME.cost (one double), NAME.stego and NAME.extracted (uint8); a
%   failure writes its message to NAME.error.
  addpath(mex_dir);
  fid = fopen(fullfile(case_dir, 'cases.txt'), 'r');
  cases = textscan(fid, '%s %s %d %d %d');
  fclose(fid);
  for i = 1:numel(cases{1})
    name = fullfile(case_dir, cases{1}{i});
    n = double(cases{3}(i));
    m = double(cases{4}(i));
    h = double(cases{5}(i));
    cover = read_file([name '.cover'], n, 'uint8=>uint8');
    message = read_file([name '.message'], m, 'uint8=>uint8');
    prices = read_file([name '.prices'], n, [cases{2}{i} '=>' cases{2}{i}]);
    tie = {};
    if exist([name '.tie_seed'], 'file')
      tie = {'tie_seed', read_file([name '.tie_seed'], 1, 'uint64=>uint64')};
    end
    try
      [cost, stego] = quillset(cover, message, prices, h, tie{:});
      write_file([name '.cost'], cost, 'double');
      write_file([name '.stego'], stego, 'uint8');
      write_file([name '.extracted'], quillget(stego, m, h), 'uint8');
    catch err
      fid = fopen([name '.error'], 'w');
      fputs(fid, err.message);
      fclose(fid);
    end
  end
end

function data = read_file(path, count, precision)
  fid = fopen(path, 'r');
  data = fread(fid, [count, 1], precision);
  fclose(fid);
end

function write_file(path, data, precision)
  fid = fopen(path, 'w');
  fwrite(fid, data, precision);
  fclose(fid);
end
