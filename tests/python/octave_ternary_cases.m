function octave_ternary_cases(mex_dir, case_dir)
% OCTAVE_TERNARY_CASES  Runs the +-1 plug-ins on every case that test_octave_ternary.py
% wrote into case_dir and writes their results beside the inputs.
%
%   cases.txt holds one line per case: kind, name, then the kind's numbers.
%     embed NAME CLASS D1 D2 M H KEYED   quillset_ternary, then quillget_ternary
%     sim   NAME CLASS D1 D2 BITS         quillsim_ternary (NAME.seed, uint64)
%     bound NAME N BITS                   quillbound_ternary
%     binary NAME N BITS                  quillbound_binary
%     hill  NAME ROWS COLS                quillhill
%   Values are NAME.cover (of CLASS, D1 x D2 in column order, that is the transpose of
%   a C-order array), NAME.message (uint8), NAME.plus and NAME.minus (double) and, when
%   keyed, NAME.seed (one uint64). A picture is NAME.picture, ROWS x COLS in C order.
%   Results: NAME.stego (CLASS), NAME.distortion and NAME.layers (double), NAME.expected
%   (the simulator's expected distortion and lambda, double), NAME.extracted
%   (uint8), NAME.plus_out and NAME.minus_out (double, C order); or NAME.error, the text of
%   the failure.
  addpath(mex_dir);
  lines = strsplit(fileread(fullfile(case_dir, 'cases.txt')), "\n");
  for i = 1:numel(lines)
    words = strsplit(strtrim(lines{i}), ' ');
    if isempty(words{1})
      continue;
    end
    name = fullfile(case_dir, words{2});
    try
      switch words{1}
        case 'embed'
          cls = words{3};
          dims = [str2double(words{4}), str2double(words{5})];
          n = prod(dims);
          m = str2double(words{6});
          h = str2double(words{7});
          cover = reshape(read_file([name '.cover'], n, [cls '=>' cls]), dims);
          message = read_file([name '.message'], m, 'uint8=>uint8');
          plus = reshape(read_file([name '.plus'], n, 'double'), dims);
          minus = reshape(read_file([name '.minus'], n, 'double'), dims);
          seed = [];
          if str2double(words{8})
            seed = read_file([name '.seed'], 1, 'uint64=>uint64');
          end
          [stego, distortion, layers] = quillset_ternary(cover, message, plus, minus, h, seed);
          write_file([name '.stego'], stego(:), cls);
          write_file([name '.distortion'], distortion, 'double');
          write_file([name '.layers'], layers, 'double');
          write_file([name '.extracted'], quillget_ternary(stego, layers, h, seed), 'uint8');
        case 'sim'
          cls = words{3};
          dims = [str2double(words{4}), str2double(words{5})];
          n = prod(dims);
          cover = reshape(read_file([name '.cover'], n, [cls '=>' cls]), dims);
          plus = read_file([name '.plus'], n, 'double');
          minus = read_file([name '.minus'], n, 'double');
          seed = read_file([name '.seed'], 1, 'uint64=>uint64');
          [stego, distortion, expected, lambda] = quillsim_ternary(cover, plus, minus, ...
                                                                  str2double(words{6}), seed);
          write_file([name '.stego'], stego(:), cls);
          write_file([name '.distortion'], distortion, 'double');
          write_file([name '.expected'], [expected lambda], 'double');
        case {'bound', 'binary'}
          n = str2double(words{3});
          plus = read_file([name '.plus'], n, 'double');
          if strcmp(words{1}, 'bound')
            minus = read_file([name '.minus'], n, 'double');
            d = quillbound_ternary(plus, minus, str2double(words{4}));
          else
            d = quillbound_binary(plus, str2double(words{4}));
          end
          write_file([name '.distortion'], d, 'double');
        case 'hill'
          rows = str2double(words{3});
          cols = str2double(words{4});
          picture = reshape(read_file([name '.picture'], rows * cols, 'uint8=>uint8'), ...
                            [cols, rows])';
          [plus, minus] = quillhill(picture);
          write_file([name '.plus_out'], reshape(plus', [], 1), 'double');
          write_file([name '.minus_out'], reshape(minus', [], 1), 'double');
      end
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
